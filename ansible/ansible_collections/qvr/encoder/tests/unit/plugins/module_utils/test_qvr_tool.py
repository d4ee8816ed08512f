# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# The checks the modules make before the tool runs, and of what it prints.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible_collections.qvr.encoder.plugins.module_utils import qvr_tool as t

COMMIT = dict(action='commit', device='127.0.0.2:5442', errors=[], dryRun=False, written=True,
              changes=[dict(key='channel 5 program_number', chassis='6', file='42', status='written')],
              notApplied=[], notRead=[], networkLeftOut=False, completesPendingNetwork=False, boardReset=False,
              completed=[], unfinished=[])


@pytest.mark.parametrize('config, problem', [
    ({'channels': {'0': {'program_number': True}}}, 'config.channels.0.program_number: expected a whole number, got true (a boolean)'),
    ({'channels': {'0': {'program_number': 300}}}, 'config.channels.0.program_number: 300 is outside 1-255'),
    ({'channels': {'0': {'program_number': '0'}}}, 'config.channels.0.program_number: 0 is outside 1-255'),
    ({'channels': {'0': {'mute': 1}}}, 'config.channels.0.mute: expected a boolean, got 1 (int)'),
    ({'channels': {'0': {'mute': 'maybe'}}}, 'config.channels.0.mute: expected a boolean, got "maybe" (str)'),
    ({'channels': {'0': {'name': u'lob\u202eby'}}}, 'config.channels.0.name: holds the character U+202E, a control or bidirectional one'),
    ({'channels': {'0': {'name': 'lob\x07by'}}}, 'config.channels.0.name: holds the character U+0007, a control or bidirectional one'),
    ({'channels': {'0': {'name': 'sixteen bytes ab'}}}, 'config.channels.0.name: "sixteen bytes ab" is longer than 15 bytes'),
    ({'streams': {'1': {'port': -1}}}, 'config.streams.1.port: -1 is outside 0-65535'),
    ({'streams': {'1': {'enabled': 0}}}, 'config.streams.1.enabled: expected a boolean, got 0 (int)'),
    ({'network': {'dhcp': 'no', 'port_1g': 70000}}, 'config.network.port_1g: 70000 is outside 0-65535'),
    ({'channel': {}}, 'config.channel: not a section (network, channels, streams)'),
    ({'streams': {'1': 'on'}}, 'config.streams.1: expected a dict'),
])
def test_values_of_the_wrong_type_or_range_are_refused(config, problem):
    assert t.config_problems(config) == [problem]


def test_values_ansible_and_templates_give_are_taken():
    # Templated numbers arrive as text, booleans as Ansible's words; unknown keys and the
    # choices are the tool's to judge.
    config = {'channels': {'0': {'program_number': '11', 'mute': 'yes', 'output': 'preset', 'ratio': 1.5,
                                 'name': u'caf\u00e9', 'bogus': 1}},
              'streams': {'0': {'enabled': True, 'port': 5000, 'protocol': 'rtp'}}}
    assert t.config_problems(config) == []


def test_common_options_out_of_range_are_refused():
    assert t.option_problems(dict(port=-1, wait=5, card=None)) == ['argument port is -1, expected 0-65535']
    assert t.option_problems(dict(port=5442, wait=5, card=4, channel=15)) == ['argument card is 4, expected 0-3']


@pytest.mark.parametrize('stdout, said', [
    ('', 'printed no JSON document'),
    ('not json', 'printed no JSON document'),
    ('{}', "is not its answer ('action' is a required property)"),
    ('[]', "is not its answer ([] is not of type 'object')"),
    ('{"action": "commit", "errors": [], "changes": "abc"}', "is not its answer (changes: 'abc' is not of type 'array')"),
    (json.dumps(dict(COMMIT, action='lamps')), 'is not its answer (an answer to lamps, not to commit)'),
])
def test_anything_but_the_tools_answer_is_not_believed(stdout, said):
    run = t.ToolRun(['tool'], 0, stdout, '', 'commit')
    assert not run.answered
    assert said in run.words()
    assert run.words().startswith('QVRNetConfigurationTool ')


def test_the_tools_answer_is_believed():
    run = t.ToolRun(['tool'], 0, json.dumps(COMMIT), '', 'commit')
    assert run.answered and run.document['changes'][0]['status'] == 'written'
    checkout = t.ToolRun(['tool'], 0, json.dumps({'chassis': {'mac': '02:5a:7e:00:00:01'}, 'channels': {}}), '', 'checkout')
    assert checkout.answered
    assert not t.ToolRun(['tool'], 0, '{"channels": {}}', '', 'checkout').answered  # names no chassis


def test_the_tools_words_without_its_name_or_the_file_name():
    run = t.ToolRun(['tool'], 1, json.dumps(dict(COMMIT, written=False)),
                    'QVRNetConfigurationTool: /tmp/x/qvr-config.json: channel 5 name: too long\n', 'commit',
                    '/tmp/x/qvr-config.json')
    assert run.words() == 'channel 5 name: too long'


def test_channel_defaults_are_the_tools_table():
    assert t.channel_defaults(5, '02:5a:7e:00:01:15') == dict(
        mute=False, output='auto', name='HDMI000115', program_number=6, pid_pmt=312, pid_pcr=313, pid_video=310,
        pid_audio=311, audio_code=3)
    assert 'name' not in t.channel_defaults(0, None)
