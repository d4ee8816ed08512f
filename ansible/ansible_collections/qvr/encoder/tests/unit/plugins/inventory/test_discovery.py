# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# The discovery inventory over a stand-in for the tool that prints a given discovery answer.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import stat

import pytest

from ansible.errors import AnsibleParserError
from ansible.inventory.data import InventoryData
from ansible.parsing.dataloader import DataLoader
from ansible.plugins.loader import inventory_loader


def chassis(mac, address_100m=None, address_1g=None, channels=range(16)):
    c = dict(model='QVR5240', mac=mac, channels=list(channels))
    if address_100m:
        c['port100M'] = dict(address=address_100m, port=5442)
    if address_1g:
        c['port1G'] = dict(address=address_1g, port=5442)
    return c


def inventory(tmp_path, answer, config='', stderr='', status=0):
    """The hosts the plugin makes of answer (what the tool prints), and its warnings."""
    tool = tmp_path / 'tool'
    tool.write_text('#!/bin/sh\ncat <<"EOF"\n%s\nEOF\nprintf %%s %s >&2\nexit %d\n'
                    % (json.dumps(answer), json.dumps(stderr), status))
    tool.chmod(tool.stat().st_mode | stat.S_IEXEC)
    source = tmp_path / 'fleet.qvr.yml'
    source.write_text('plugin: qvr.encoder.discovery\ntool: %s\n%s' % (tool, config))
    plugin = inventory_loader.get('qvr.encoder.discovery')
    warnings = []
    plugin.display.warning = lambda text, *a, **k: warnings.append(text)
    data = InventoryData()
    plugin.parse(data, DataLoader(), str(source), cache=False)
    return data, warnings


def test_the_documented_default_names_every_chassis(tmp_path):
    data, warnings = inventory(tmp_path, dict(action='devices', errors=[], chassis=[
        chassis('02:5a:7e:00:00:01', '127.0.0.2', '127.0.0.3'), chassis('02:5a:7e:00:00:02', '127.0.0.4')]))
    assert sorted(data.hosts) == ['025a7e000001', '025a7e000002']
    first = data.get_host('025a7e000001').vars
    assert (first['ansible_host'], first['qvr_address_100m'], first['qvr_cards']) == ('127.0.0.3', '127.0.0.2', [0, 1, 2, 3])
    assert data.get_host('025a7e000002').vars['ansible_host'] == '127.0.0.4'
    assert warnings == []


def test_chassis_sharing_a_mac_are_each_named_apart_with_a_warning(tmp_path):
    said = 'QVRNetConfigurationTool: more than one chassis answers with MAC 02:5a:7e:00:00:07: each address is listed apart'
    data, warnings = inventory(tmp_path, dict(action='devices', errors=[], chassis=[
        chassis('02:5a:7e:00:00:07', '127.0.0.2'), chassis('02:5a:7e:00:00:07', '127.0.0.20')]), stderr=said)
    assert sorted(data.hosts) == ['025a7e000007_127_0_0_2', '025a7e000007_127_0_0_20']
    assert warnings[0] == said
    assert 'the chassis at 127.0.0.2 is named 025a7e000007_127_0_0_2: 2 chassis found would be named 025a7e000007' \
        in warnings


def test_a_name_template_that_comes_out_empty_is_said(tmp_path):
    data, warnings = inventory(tmp_path, dict(action='devices', errors=[], chassis=[chassis('', '127.0.0.2')]),
                               config='hostname: "{{ qvr_mac }}"\n')
    assert list(data.hosts) == ['qvr_127_0_0_2']
    assert 'its name came out empty' in warnings[0]


@pytest.mark.parametrize('answer', [[], {}, {'chassis': 'abc'}])
def test_anything_but_a_discovery_answer_fails(tmp_path, answer):
    with pytest.raises(AnsibleParserError, match='is it the tool'):
        inventory(tmp_path, answer)
