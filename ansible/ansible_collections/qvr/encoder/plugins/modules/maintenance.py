#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: maintenance
short_description: Restart an HDMI encoder chassis, or reset one of its capture cards or channels
version_added: 1.1.0
description:
  - Runs the restart or a reset of C(QVRNetConfigurationTool) (C(-R), C(-r), C(-d)) on one
    chassis.
  - After a restart the task waits until the chassis answers again (its lamp register, which
    needs no exclusive access), at most I(restart_timeout) seconds.
  - In check mode nothing is sent; the task says what it would do.
  - C(changed) is true when the chassis acknowledged the restart or took the reset.
author:
  - QVR chassis tool maintainers (@qvr)
extends_documentation_fragment:
  - action_common_attributes
  - qvr.encoder.tool
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
options:
  action:
    description:
      - C(restart) the whole chassis, C(reset_card) one capture card (I(card)), or
        C(reset_channel) one channel (I(channel)).
    type: str
    choices: [restart, reset_card, reset_channel]
    required: true
  card:
    description: The capture card to reset, 0-3.
    type: int
  channel:
    description: The channel to reset, 0-15.
    type: int
  restart_timeout:
    description: How long to wait for the chassis to answer again after a restart, in seconds.
    type: int
    default: 60
seealso:
  - module: qvr.encoder.chassis
'''

EXAMPLES = r'''
- name: Restart the chassis and wait until it answers
  qvr.encoder.maintenance:
    address: "{{ ansible_host }}"
    action: restart

- name: Reset channel 5
  qvr.encoder.maintenance:
    address: "{{ ansible_host }}"
    action: reset_channel
    channel: 5
'''

RETURN = r'''
msg:
  description: What was done, or in check mode would be.
  returned: always
  type: str
  sample: restarted; the chassis answered again after 4.2 s
answered_after:
  description: Seconds from the restart until the chassis answered again.
  returned: after a restart
  type: float
  sample: 4.2
errors:
  description: The tool's record of every failed exchange, and why its run stopped.
  returned: always
  type: list
  elements: dict
  sample: []
'''

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvr.encoder.plugins.module_utils.qvr_tool import (
    COMMON_OPTIONS,
    STATUS_OK,
    option_problems,
    run_tool,
)


def module_options():
    options = dict(COMMON_OPTIONS)
    options.update(
        action=dict(type='str', choices=['restart', 'reset_card', 'reset_channel'], required=True),
        card=dict(type='int'),
        channel=dict(type='int'),
        restart_timeout=dict(type='int', default=60),
    )
    return options


def main():
    module = AnsibleModule(
        argument_spec=module_options(),
        supports_check_mode=True,
        required_if=[('action', 'reset_card', ['card']), ('action', 'reset_channel', ['channel'])],
    )
    p = module.params
    problems = option_problems(p)
    if problems:
        module.fail_json(msg='; '.join(problems))
    what = dict(restart='restart the chassis', reset_card='reset capture card %s' % p['card'],
                reset_channel='reset channel %s' % p['channel'])[p['action']]
    if module.check_mode:
        module.exit_json(changed=True, msg='would ' + what, errors=[])
    action = dict(restart=['-R'], reset_card=['-r', str(p['card'])], reset_channel=['-d', str(p['channel'])])[p['action']]
    run = run_tool(module, action)
    if run.rc != STATUS_OK or not run.answered:
        module.fail_json(changed=False, **run.failure())
    if p['action'] != 'restart':
        module.exit_json(changed=True, msg=what + ': done', errors=run.errors)
    # The chassis restarts: asked its lamps (one exchange, no exclusive access) until it answers.
    start = time.time()
    while True:
        probe = run_tool(module, ['-Z'])
        if probe.rc == STATUS_OK and probe.answered:
            after = round(time.time() - start, 1)
            module.exit_json(changed=True, msg='restarted; the chassis answered again after %.1f s' % after,
                             answered_after=after, errors=run.errors)
        if time.time() - start > p['restart_timeout']:
            module.fail_json(changed=True, msg='restarted; the chassis did not answer again within %d s'
                             % p['restart_timeout'], errors=run.errors + probe.errors)
        time.sleep(1)


if __name__ == '__main__':
    main()
