# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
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
import os
import traceback

from ansible_collections.qvr.encoder.plugins.module_utils.qvr_keys import KEYS
from ansible_collections.qvr.encoder.plugins.module_utils.qvr_schemas import DOCUMENT_SCHEMA, OUTPUT_SCHEMA

try:
    import jsonschema
    JSONSCHEMA_ERROR = None
except ImportError:
    jsonschema = None
    JSONSCHEMA_ERROR = traceback.format_exc()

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


def schema_problem(document, action):
    """Why document is not the tool's answer to action ('commit', 'restart', ... as its JSON
    names them; 'checkout' takes the chassis document too), or None when it is."""
    if action == 'checkout' and isinstance(document, dict) and 'action' not in document:
        schema = DOCUMENT_SCHEMA
    else:
        schema = OUTPUT_SCHEMA
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.path))
    if errors:
        where = '/'.join(str(p) for p in errors[0].path)
        return '%s%s' % (where + ': ' if where else '', errors[0].message)
    if schema is OUTPUT_SCHEMA and document['action'] != action:
        return 'an answer to %s, not to %s' % (document['action'], action)
    if schema is DOCUMENT_SCHEMA and 'chassis' not in document:  # a checkout names its chassis
        return 'a document that names no chassis it was read from'
    return None


class ToolRun(object):
    """One run of the tool: its exit status, its JSON document (None when it printed none, or
    anything that is not its answer to the action by its own schema) and its standard error."""

    def __init__(self, command, rc, stdout, stderr, action, document_path=None):
        self.document_path = document_path
        self.command = command
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.document = None
        self.problem = None
        try:
            document = json.loads(stdout) if stdout.strip() else None
        except ValueError:
            document = None
        if document is None:
            self.problem = 'printed no JSON document'
        else:
            problem = schema_problem(document, action)
            if problem:
                self.problem = 'printed a JSON document that is not its answer (%s)' % problem
            else:
                self.document = document

    @property
    def answered(self):
        """Whether the tool printed its answer: a run that printed none, or something else
        (another program in its place, a crash), is a failure whatever its status."""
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
        if not self.answered:
            first = [line for line in (self.stdout.splitlines() + lines) if line.strip()][:3]
            return '%s %s (status %d): is it the tool?%s' % (
                TOOL_NAME, self.problem, self.rc, ''.join('\n' + line[:200] for line in first))
        chosen = said or lines
        if chosen:
            return '\n'.join(clean(line, self.document_path) for line in chosen)
        return '%s ended with status %d' % (TOOL_NAME, self.rc)

    def failure(self):
        """The result fields of a failed run, for fail_json."""
        return dict(msg=self.words(), rc=self.rc, stderr=self.stderr, errors=self.errors, command=self.command)


def clean(line, document_path=None):
    """A line of the tool without its name, and without the name of the file the module gave
    it the document in ('-' for standard input)."""
    if line.startswith(TOOL_NAME + ': '):
        line = line[len(TOOL_NAME) + 2:]
    for name in ('-', document_path):
        if name and line.startswith(name + ': '):
            line = line[len(name) + 2:]
    return line


def tool_command(module, action):
    """The tool's command line for action (a list of its arguments) on the module's chassis."""
    params = module.params
    path = params['tool'] or module.get_bin_path(TOOL_NAME, required=True)
    command = [path, '-i', params['address'], '-p', str(params['port']), '--json', '--wait', str(params['wait'])]
    if not params['discovery']:
        command.append('--no-discovery')
    return command + list(action)


# The tool's options for each action, and the name its JSON answer gives the action.
ACTIONS = {'--checkout': 'checkout', '--commit': 'commit', '--health': 'health', '-R': 'restart', '-r': 'reset card',
           '-d': 'reset channel', '-Z': 'lamps'}


def run_tool(module, action, document=None):
    """Runs the tool once; document (a dict) goes to its standard input as JSON."""
    if jsonschema is None:
        from ansible.module_utils.basic import missing_required_lib
        module.fail_json(msg=missing_required_lib('jsonschema'), exception=JSONSCHEMA_ERROR)
    path = None
    if document is not None:  # a file, not standard input: a tool that refuses the command line
        # first never reads it, and the module would fail on a broken pipe, not in its words
        path = os.path.join(module.tmpdir, 'qvr-config.json')
        with open(path, 'w') as f:
            json.dump(document, f, sort_keys=True)
        action = [path if a == '-' else a for a in action]
    command = tool_command(module, action)
    rc, stdout, stderr = module.run_command(command, check_rc=False)
    return ToolRun(command, rc, stdout, stderr, ACTIONS[action[0]], path)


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


# The document's keys as the tool's table gives them, by section and key; and by the JSON type
# they take (a key's name is one section's alone).
KEY_TABLE = dict(((k['section'], k['key']), k) for k in KEYS)
FLAG_KEYS = frozenset(k['key'] for k in KEYS if k['type'] == 'boolean')
NUMBER_KEYS = frozenset(k['key'] for k in KEYS if k['type'] == 'integer')
RATIO_KEYS = frozenset(k['key'] for k in KEYS if k['type'] == 'number')
# A config section's name and the table's.
SECTIONS = dict(network='network', channels='channel', streams='stream')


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


# Characters that reorder or hide text where a name is shown (the bidirectional overrides,
# embeddings, isolates and marks): a name holding one reads otherwise than it is.
BIDI_CHARACTERS = frozenset(u'\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069')
# The ranges of the common options, checked before the tool runs.
OPTION_RANGES = dict(port=(0, 65535), wait=(0, 3600), card=(0, 3), channel=(0, 15), restart_timeout=(0, 3600))


def option_problems(params):
    """The common options outside their range, in Ansible's words."""
    problems = []
    for name, (low, high) in sorted(OPTION_RANGES.items()):
        value = params.get(name)
        if value is not None and not low <= value <= high:
            problems.append('argument %s is %d, expected %d-%d' % (name, value, low, high))
    return problems


def describe(value):
    return '%s (%s)' % (json.dumps(value), 'a boolean' if isinstance(value, bool) else type(value).__name__)


def value_problem(section, field, value):
    """Why value cannot be field's in section ('network', 'channel', 'stream'), by the tool's
    table of keys, or None: booleans are not numbers, numbers are not booleans, a number in the
    range a commit writes, text no longer than its slot and without control or bidirectional
    characters. Unknown keys and the choices are the tool's to judge, in its words."""
    entry = KEY_TABLE.get((section, field))
    if entry is None:
        return None
    if field in FLAG_KEYS:
        if isinstance(value, bool):
            return None
        if isinstance(value, str) and value.strip().lower() in BOOLEAN_WORDS:
            return None
        return 'expected a boolean, got %s' % describe(value)
    if field in NUMBER_KEYS:
        if isinstance(value, bool) or not (isinstance(value, int) or (isinstance(value, str) and value.isdigit())):
            return 'expected a whole number, got %s' % describe(value)
        if not entry['minimum'] <= int(value) <= entry['maximum']:
            return '%s is outside %d-%d' % (value, entry['minimum'], entry['maximum'])
        return None
    if field in RATIO_KEYS:
        if isinstance(value, bool) or not isinstance(value, (int, float, str)):
            return 'expected a number, got %s' % describe(value)
        return None
    if entry['type'] == 'choice':
        return None if isinstance(value, (str, int)) and not isinstance(value, bool) else \
            'expected one of %s, got %s' % (', '.join(entry['choices']), describe(value))
    if not isinstance(value, str):
        return 'expected text, got %s' % describe(value)
    bad = [c for c in value if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f or c in BIDI_CHARACTERS]
    if bad:
        return 'holds the character U+%04X, a control or bidirectional one' % ord(bad[0])
    if 'max_bytes' in entry and len(value.encode('utf-8')) > entry['max_bytes']:
        return '"%s" is longer than %d bytes' % (value, entry['max_bytes'])
    return None


def config_problems(config):
    """Every value of config (the document's JSON form) of the wrong type, as
    "config.channels.0.program_number: expected a whole number, got true (a boolean)"."""
    problems = []
    if not isinstance(config, dict):
        return ['config: expected a dict']
    for section, body in config.items():
        if section not in ('network', 'channels', 'streams'):
            problems.append('config.%s: not a section (network, channels, streams)' % section)
            continue
        if not isinstance(body, dict):
            problems.append('config.%s: expected a dict' % section)
            continue
        groups = [('config.network', body)] if section == 'network' else \
            [('config.%s.%s' % (section, n), keys) for n, keys in body.items()]
        for where, keys in groups:
            if not isinstance(keys, dict):
                problems.append('%s: expected a dict' % where)
                continue
            for field, value in keys.items():
                problem = value_problem(SECTIONS[section], field, value)
                if problem:
                    problems.append('%s.%s: %s' % (where, field, problem))
    return problems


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


def channel_defaults(channel, mac):
    """The keys the tool's -D writes to channel (0-15) whose MAC is mac, by its table of keys:
    a value, base + per_channel * channel, or a prefix and the MAC's last bytes (the name,
    left out when the MAC is not known)."""
    keys = {}
    for k in KEYS:
        default = k.get('default')
        if k['section'] != 'channel' or default is None:
            continue
        if isinstance(default, dict) and 'per_channel' in default:
            keys[k['key']] = default['base'] + default['per_channel'] * channel
        elif isinstance(default, dict) and 'prefix' in default:
            if mac:
                keys[k['key']] = default['prefix'] + ''.join(mac.split(':')[6 - default['mac_bytes']:])
        else:
            keys[k['key']] = default
    return keys


# A streaming record's keys that state=replaced and state=overridden reset when not given:
# not streaming, UDP, no null packets. Its destination and port have no default and stay.
STREAM_DEFAULTS = dict(enabled=False, protocol='udp', null_packets=False)
