#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: chassis
short_description: Keep an HDMI encoder chassis in a desired configuration
version_added: 1.0.0
description:
  - Brings one encoder chassis to the configuration given in I(config), written in the keys of
    the chassis document of C(QVRNetConfigurationTool) (C(--checkout), C(--diff), C(--commit)).
  - Any subset of the document may be given, a few channels or a few keys; only those are
    read, compared and written. The network ports are written only when I(config.network) is
    given; when one of their keys differs, the chassis's board is reset last so that its ports
    take their new addresses.
  - The tool checks every value before anything is sent, takes the chassis's exclusive access,
    writes only the keys that differ (each changed channel once, applied once), reads them
    back, and releases the chassis. C(changed) is true only when something was written.
  - I(state) says how I(config) is taken, as resource modules name it - C(merged) sets the
    keys given and leaves the rest; C(replaced) sets each channel and stream given whole (its
    keys not given go to the channel's defaults, as the tool's C(-D) writes them; a stream's to
    disabled, UDP, no null packets, its destination and port kept); C(overridden) sets the
    whole chassis (the channels and streams not given go to their defaults, and the streams
    not given are disabled). The network is written only when given, in every state.
  - In check mode the tool's dry run says what would be written and nothing is written.
  - In diff mode the keys that differ are shown before and after, in the document's JSON form.
  - With I(backup), the chassis's whole document is saved to a file on the controller before
    anything is written (C(backup_file)); a later C(state=overridden) run of that file's
    C(config) part brings the chassis back.
  - A refused value, a busy chassis (another client holds its exclusive access for I(wait)
    seconds) or a chassis that does not answer fails the task with the tool's own words.
    Only that host fails; the other hosts of the play go on.
  - 'The module runs where the tool runs, normally on the controller (C(connection: local)),
    and talks to the chassis over UDP.'
author:
  - QVR chassis tool maintainers (@qvr)
extends_documentation_fragment:
  - action_common_attributes
  - qvr.encoder.tool
  - qvr.encoder.document_keys
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
options:
  state:
    description:
      - How I(config) is applied - C(merged) (only the keys given), C(replaced) (each channel
        and stream given set whole, from its defaults), C(overridden) (the whole chassis, the
        rest to its defaults and its streams disabled).
    type: str
    choices: [merged, replaced, overridden]
    default: merged
  backup:
    description:
      - Save the chassis's document (the tool's C(--checkout --json)) before any change.
    type: bool
    default: false
  backup_options:
    description:
      - Where the backup goes.
    type: dict
    suboptions:
      dir_path:
        description:
          - The folder (made when missing); C(backup) under the current folder by default.
        type: path
      filename:
        description:
          - The file name; C(<address>_<port>_config.<date>@<time>.json) by default.
        type: str
notes:
  - The chassis's protocol has no authentication; keep chassis on a management network that
    only the operators' hosts reach.
seealso:
  - module: qvr.encoder.chassis_info
'''

EXAMPLES = r'''
- name: The whole chassis as the plan says, after a backup (channels and streams not in the plan to their defaults)
  qvr.encoder.chassis:
    address: "{{ ansible_host }}"
    state: overridden
    backup: true
    backup_options:
      dir_path: /srv/backups/encoders
    config:
      streams:
        0: {enabled: true, destination: 239.1.0.10, port: 5000}

- name: Channel plan of the studio
  qvr.encoder.chassis:
    address: "{{ ansible_host }}"
    config:
      channels:
        0:
          name: "{{ inventory_hostname }}-0"
          program_number: 1
          output: preset
          preset: 3
        1:
          mute: true
      streams:
        0:
          enabled: true
          destination: 239.1.0.10
          port: 5000
          protocol: rtp

- name: Move the 1G port (the board is reset once it is written)
  qvr.encoder.chassis:
    address: "{{ ansible_host }}"
    config:
      network:
        address_1g: 10.20.0.31
        netmask_1g: 255.255.255.0
        gateway_1g: 10.20.0.1
'''

RETURN = r'''
before:
  description:
    - What the chassis held for each key written (check mode - that would be written), in the
      document's JSON form; C(null) for a value it did not hold.
  returned: always
  type: dict
  sample: {"channels": {"5": {"program_number": 6}}}
after:
  description:
    - What those keys were written to (check mode - would be), in the document's JSON form.
  returned: always
  type: dict
  sample: {"channels": {"5": {"program_number": 42}}}
backup_file:
  description: The file the chassis's document was saved to, with I(backup).
  returned: when backup is true
  type: str
  sample: backup/127.0.0.2_5442_config.2026-12-13@22:14:00.json
changes:
  description:
    - The keys written (a key the run never reached is not listed), with the chassis's value
      before and the configuration's after, in their JSON types. In check mode, the keys that
      would be written.
  returned: always
  type: list
  elements: dict
  contains:
    key:
      description: The document key, as the tool names it.
      type: str
      sample: channel 5 program_number
    before:
      description: What the chassis held (C(null) - nothing).
      type: raw
      sample: 6
    after:
      description: What the configuration says.
      type: raw
      sample: 42
    status:
      description:
        - What became of the key, from the tool's journal of the run - C(written), C(not applied),
          C(not written) (the run stopped before it), C(unknown) (its section was being written
          when the run stopped), C(not read back) (written and applied, the read-back's replies
          lost), C(pending) (network blocks written, the board not reset), or C(planned) in
          check mode.
      type: str
      sample: written
not_applied:
  description:
    - Keys written that did not read back as the configuration says (the task then fails).
  returned: always
  type: list
  elements: dict
  sample: []
not_read:
  description:
    - Sections of the configuration the chassis could not be read for, neither compared nor
      written (the task then fails).
  returned: always
  type: list
  elements: str
  sample: []
errors:
  description:
    - The tool's record of every failed exchange or transaction, and why its run stopped.
  returned: always
  type: list
  elements: dict
  sample: []
'''

import copy
import datetime
import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvr.encoder.plugins.module_utils.qvr_tool import (
    COMMON_OPTIONS,
    STATUS_OK,
    STREAM_DEFAULTS,
    ansible_booleans,
    channel_defaults,
    config_problems,
    key_path,
    nested,
    option_problems,
    run_tool,
    typed,
)


# The states of a key that the run wrote (or, not applied, wrote and read back otherwise;
# unknown, may have written); 'not written' keys are not reported as changes.
WRITTEN = ('written', 'not applied', 'not read back', 'pending', 'unknown')


def module_options():
    options = dict(COMMON_OPTIONS)
    options['config'] = dict(type='dict', default={})
    options['state'] = dict(type='str', choices=['merged', 'replaced', 'overridden'], default='merged')
    options['backup'] = dict(type='bool', default=False)
    options['backup_options'] = dict(type='dict', options=dict(dir_path=dict(type='path'), filename=dict(type='str')))
    return options


def entry(change):
    field = key_path(change['key'])[2]
    out = dict(key=change['key'], before=typed(field, change['chassis']), after=typed(field, change['file']))
    if 'status' in change:  # written, not applied, not written, unknown, pending, planned
        out['status'] = change['status']
    return out


def wanted(state, config, health):
    """The document to commit: config as it is (merged), or with each channel and stream it
    gives set whole from its defaults (replaced), and the rest of the chassis too (overridden);
    health is the tool's --health answer (the cards present, each channel's MAC)."""
    if state == 'merged':
        return config
    channel_health = dict((str(c['channel']), c) for c in health['channels'])
    present = [c['channel'] for c in health['channels'] if c['card_present']]
    out = copy.deepcopy(config)
    channels = dict((str(n), keys) for n, keys in (config.get('channels') or {}).items())
    streams = dict((str(n), keys) for n, keys in (config.get('streams') or {}).items())
    named = set(channels) | (set(str(n) for n in present) if state == 'overridden' else set())
    out['channels'] = {}
    for n in sorted(named, key=int):
        keys = channel_defaults(int(n), (channel_health.get(n) or {}).get('mac'))
        keys.update(channels.get(n) or {})
        out['channels'][n] = keys
    out['streams'] = {}
    for n in sorted(set(streams) | (set(str(p) for p in present) if state == 'overridden' else set()), key=int):
        if n in streams:
            keys = dict(STREAM_DEFAULTS)
            keys.update(streams[n] or {})
        else:
            keys = dict(enabled=False)
        out['streams'][n] = keys
    for section in ('channels', 'streams'):
        if not out[section]:
            del out[section]
    return out


def backup(module, checkout):
    options = module.params['backup_options'] or {}
    folder = options.get('dir_path') or os.path.join(os.getcwd(), 'backup')
    name = options.get('filename') or '%s_%d_config.%s.json' % (
        module.params['address'], module.params['port'], datetime.datetime.now().strftime('%Y-%m-%d@%H:%M:%S'))
    if not os.path.isdir(folder):
        os.makedirs(folder)
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        json.dump(checkout, f, indent=2, sort_keys=True)
        f.write('\n')
    return path


def main():
    module = AnsibleModule(argument_spec=module_options(), supports_check_mode=True)
    params = module.params
    problems = option_problems(params) + config_problems(params['config'])
    if problems:
        module.fail_json(msg='; '.join(problems))
    config = ansible_booleans(params['config'])
    result = dict(changed=False)
    health = None
    if params['backup']:
        run = run_tool(module, ['--checkout', '-'])
        if run.rc != STATUS_OK or not run.answered:
            module.fail_json(**run.failure())
        result['backup_file'] = backup(module, run.document)
    if params['state'] != 'merged':
        run = run_tool(module, ['--health'])
        if run.rc != STATUS_OK or not run.answered:
            module.fail_json(**run.failure())
        health = run.document['health']
    action = ['--commit', '-']
    if module.check_mode:
        action.append('--dry-run')
    run = run_tool(module, action, document=wanted(params['state'], config, health))
    commit = run.document or {}
    everything = [entry(c) for c in commit.get('changes', [])]
    changes = everything if module.check_mode else [c for c in everything if c.get('status') in WRITTEN]
    # A run that wrote is changed, also one that then failed (its read-back, a chassis that
    # stopped answering mid-way); one whose hold was refused, or that stopped before its
    # writes, is not. Check mode reports what it would write.
    result.update(
        changed=bool(changes) if module.check_mode else bool(commit.get('written', False)),
        changes=changes,
        before=nested((c['key'], c['before']) for c in changes),
        after=nested((c['key'], c['after']) for c in changes),
        not_applied=[entry(c) for c in commit.get('notApplied', [])],
        not_read=commit.get('notRead', []),
        errors=run.errors,
    )
    if module._diff and changes:
        result['diff'] = dict(
            before_header='%s:%d (chassis)' % (params['address'], params['port']),
            after_header='%s:%d (config)' % (params['address'], params['port']),
            before=result['before'],
            after=result['after'],
        )
    if run.rc != STATUS_OK or not run.answered:
        failure = run.failure()
        failure.update(result)
        module.fail_json(**failure)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
