# -*- coding: utf-8 -*-
# Runs QVRNetConfigurationTool for the modules of this collection: finds it, runs one action
# with --json, and hands back its document, its exit status and its own words.
#
# The tool does all the work and all the checking: it reads every value of a document and
# refuses what a chassis cannot store before anything is sent, takes the chassis's exclusive
# access, and writes only what differs. These helpers only build its command line and read
# what it printed, so that a playbook and a shell loop of the tool see the same chassis.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

TOOL_NAME = 'QVRNetConfigurationTool'

# The tool's exit status when it did all it was asked (1: input refused, nothing sent; 2: an
# exchange or transaction with the chassis failed).
STATUS_OK = 0

# The options every module of the collection takes: where the chassis answers, and the tool.
COMMON_OPTIONS = dict(
    address=dict(type='str', required=True),
    port=dict(type='int', default=5442),
    wait=dict(type='int', default=5),
    discovery=dict(type='bool', default=False),
    tool=dict(type='path'),
)


class ToolRun(object):
    """One run of the tool: its exit status, its JSON document (None when it printed none) and
    its standard error."""

    def __init__(self, command, rc, stdout, stderr):
        self.command = command
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        try:
            self.document = json.loads(stdout) if stdout.strip() else None
        except ValueError:
            self.document = None

    @property
    def answered(self):
        """Whether the tool printed its JSON document: a run that printed none (another program
        in its place, a crash) is a failure whatever its status."""
        return self.document is not None

    @property
    def errors(self):
        return (self.document or {}).get('errors', [])

    def words(self):
        """What the tool said went wrong, in its own words without its name (and without the
        name of the standard input a document came on): its lines on standard error, else
        what is missing."""
        lines = [line for line in self.stderr.splitlines() if line.strip()]
        said = [line for line in lines if line.startswith(TOOL_NAME + ':')]
        chosen = said or lines
        if chosen:
            return '\n'.join(clean(line) for line in chosen)
        if not self.answered:
            return '%s printed no JSON document (status %d): is it the tool?' % (TOOL_NAME, self.rc)
        return '%s ended with status %d' % (TOOL_NAME, self.rc)

    def failure(self):
        """The result fields of a failed run, for fail_json."""
        return dict(msg=self.words(), rc=self.rc, stderr=self.stderr, errors=self.errors, command=self.command)


def clean(line):
    """A line of the tool without its name, and without '-: ', the name it gives a document
    read from standard input."""
    if line.startswith(TOOL_NAME + ': '):
        line = line[len(TOOL_NAME) + 2:]
    if line.startswith('-: '):
        line = line[3:]
    return line


def tool_command(module, action):
    """The tool's command line for action (a list of its arguments) on the module's chassis."""
    params = module.params
    path = params['tool'] or module.get_bin_path(TOOL_NAME, required=True)
    command = [path, '-i', params['address'], '-p', str(params['port']), '--json', '--wait', str(params['wait'])]
    if not params['discovery']:
        command.append('--no-discovery')
    return command + list(action)


def run_tool(module, action, document=None):
    """Runs the tool once; document (a dict) goes to its standard input as JSON."""
    command = tool_command(module, action)
    data = json.dumps(document, sort_keys=True) if document is not None else None
    rc, stdout, stderr = module.run_command(command, data=data, check_rc=False)
    return ToolRun(command, rc, stdout, stderr)


def key_path(key):
    """A document key as the tool names it ('channel 5 name', 'network port_1g') split into
    its section, index (None for the network) and field."""
    parts = key.split(' ')
    if parts[0] == 'network':
        return 'network', None, parts[1]
    return parts[0], parts[1], parts[2]


def document_text(values):
    """Keys and values, as (key, text) pairs, in the document's text form: a [section] line
    per section, then key = value lines, in the order given."""
    lines = []
    section = None
    for key, text in values:
        kind, index, field = key_path(key)
        heading = '[%s]' % kind if index is None else '[%s %s]' % (kind, index)
        if heading != section:
            lines.append(heading)
            section = heading
        lines.append('%s = %s' % (field, text))
    return '\n'.join(lines) + '\n' if lines else ''


# The document's keys by the JSON type they take (schema/chassis-document.schema.json; the
# collection's test holds this table to the schema). The others are strings.
FLAG_KEYS = frozenset(['dhcp', 'mute', 'enabled', 'null_packets'])
NUMBER_KEYS = frozenset(['port_100m', 'port_1g', 'preset', 'level', 'width', 'height', 'bitrate', 'frame_rate',
                         'program_number', 'pid_pmt', 'pid_pcr', 'pid_video', 'pid_audio', 'audio_code', 'port'])
RATIO_KEYS = frozenset(['ratio'])


def typed(field, text):
    """A value as the commit's lists write it ("1", "main", "1.25") in its JSON type; None
    for a value the chassis did not hold."""
    if text in (None, '', '(none)'):
        return None
    if field in FLAG_KEYS:
        return text == '1'
    try:
        if field in NUMBER_KEYS:
            return int(text)
        if field in RATIO_KEYS:
            return float(text)
    except ValueError:
        pass
    return text


def nested(pairs):
    """(key, value) pairs ('channel 5 name', 'cam') as a document in its JSON form:
    {"channels": {"5": {"name": "cam"}}}."""
    out = {}
    for key, value in pairs:
        kind, index, field = key_path(key)
        if index is None:
            out.setdefault(kind, {})[field] = value
        else:
            out.setdefault(kind + 's', {}).setdefault(index, {})[field] = value
    return out


BOOLEAN_WORDS = {'yes': True, 'on': True, 'true': True, '1': True, 'y': True,
                 'no': False, 'off': False, 'false': False, '0': False, 'n': False}


def ansible_booleans(config):
    """config with the flag keys' words Ansible takes for booleans ('yes', 'off', ...) made
    booleans; anything else is left for the tool to judge."""
    def fix(keys):
        out = {}
        for field, value in keys.items():
            if field in FLAG_KEYS and isinstance(value, str) and value.strip().lower() in BOOLEAN_WORDS:
                value = BOOLEAN_WORDS[value.strip().lower()]
            out[field] = value
        return out
    fixed = {}
    for section, body in (config or {}).items():
        if section == 'network' and isinstance(body, dict):
            fixed[section] = fix(body)
        elif section in ('channels', 'streams') and isinstance(body, dict):
            fixed[section] = dict((str(n), fix(keys) if isinstance(keys, dict) else keys) for n, keys in body.items())
        else:
            fixed[section] = body
    return fixed


# The facts a checkout gives each channel: "input 1920x1080p60, MAC ...", "no input, MAC ..."
# or "capture card 1 absent".
INPUT_FACT = re.compile(r'^input (\d+)x(\d+)([pi])(\d+), MAC ([0-9a-f:]{17})')
NO_INPUT_FACT = re.compile(r'^no input, MAC ([0-9a-f:]{17})')
ABSENT_FACT = re.compile(r'^capture card \d+ absent')


def split_facts(checkout):
    """A checkout's values and its facts, apart."""
    config = {}
    facts = {}
    for section, body in checkout.items():
        if section == 'facts':
            facts['chassis'] = body
            continue
        if section == 'chassis':  # the chassis it was read from: its MAC
            if 'mac' in body:
                facts['mac'] = body['mac']
            continue
        if section == 'network':
            config[section] = dict(body)
            continue
        for index, keys in body.items():
            values = dict((k, v) for k, v in keys.items() if k != 'facts')
            if values:
                config.setdefault(section, {})[index] = values
            if 'facts' in keys:
                facts.setdefault(section, {})[index] = keys['facts']
    return config, facts


def channel_mac(fact):
    """The MAC a channel's fact names, or None."""
    for pattern, group in ((INPUT_FACT, 5), (NO_INPUT_FACT, 1)):
        m = pattern.match(fact or '')
        if m:
            return m.group(group)
    return None


def channel_defaults(channel, mac):
    """The keys the tool's -D writes to channel (0-15) whose MAC is mac: output as the input,
    not muted, the name HDMI and the MAC's last three bytes, program number channel + 1, the
    PIDs 10 * channel + 262 (PMT), 263 (PCR), 260 (video), 261 (audio), audio as its source.
    (The collection's test holds these to what -D writes on the emulator.)"""
    tail = ''.join(mac.split(':')[3:6]) if mac else None
    keys = dict(mute=False, output='auto', program_number=channel + 1, pid_pmt=10 * channel + 262,
                pid_pcr=10 * channel + 263, pid_video=10 * channel + 260, pid_audio=10 * channel + 261, audio_code=3)
    if tail:
        keys['name'] = 'HDMI' + tail
    return keys


# A streaming record's keys that state=replaced and state=overridden reset when not given:
# not streaming, UDP, no null packets. Its destination and port have no default and stay.
STREAM_DEFAULTS = dict(enabled=False, protocol='udp', null_packets=False)
