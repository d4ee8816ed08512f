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
    def errors(self):
        return (self.document or {}).get('errors', [])

    def words(self):
        """What the tool said went wrong: its own lines on standard error (the protocol's
        time-out lines included), else its exit status."""
        lines = [line for line in self.stderr.splitlines() if line.strip()]
        said = [line for line in lines if line.startswith(TOOL_NAME + ':')]
        if said:
            return '\n'.join(said)
        if lines:
            return '\n'.join(lines)
        return '%s ended with status %d' % (TOOL_NAME, self.rc)

    def failure(self):
        """The result fields of a failed run, for fail_json."""
        return dict(msg=self.words(), rc=self.rc, stderr=self.stderr, errors=self.errors, command=self.command)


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
