#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: chassis_info
short_description: Read an HDMI encoder chassis's configuration and health
version_added: 1.0.0
description:
  - Reads one encoder chassis's whole configuration as the chassis document of
    C(QVRNetConfigurationTool --checkout) (the form M(qvr.encoder.chassis) takes as its
    I(config)), and its health for reporting as the tool's C(--health --json) gives it -
    each channel's lamp, input and MAC, and each capture card's presence.
  - Nothing is written. A chassis that does not answer, or that another client holds for
    I(wait) seconds, fails the task with the tool's own words.
author:
  - QVR chassis tool maintainers (@qvr)
extends_documentation_fragment:
  - action_common_attributes
  - qvr.encoder.tool
attributes:
  check_mode:
    support: full
    details: Nothing is ever written.
  diff_mode:
    support: none
  platform:
    platforms: posix
options: {}
seealso:
  - module: qvr.encoder.chassis
'''

EXAMPLES = r'''
- name: Read every chassis
  qvr.encoder.chassis_info:
    address: "{{ ansible_host }}"
  register: chassis

- name: Channels whose lamp is dark although they have an input
  ansible.builtin.debug:
    msg: "{{ chassis.health.channels | selectattr('input') | rejectattr('lamp_lit') | map(attribute='channel') }}"

- name: Keep what the chassis holds, for version control
  ansible.builtin.copy:
    content: "{{ chassis.config | to_nice_json }}"
    dest: "configs/{{ inventory_hostname }}.json"
  delegate_to: localhost
'''

RETURN = r'''
config:
  description:
    - The chassis's configuration in the chassis document's JSON form (C(network), C(channels),
      C(streams)), without the read-only facts. Channels of an absent card are left out.
  returned: success
  type: dict
  sample:
    network:
      address_100m: 10.20.0.30
      port_100m: 5442
    channels:
      "5":
        name: lobby
        program_number: 42
    streams:
      "5":
        enabled: true
        destination: 239.1.0.15
health:
  description: What the chassis reports of its cards, inputs and lamps.
  returned: success
  type: dict
  contains:
    cards:
      description: Each capture card (four channels each) and whether it is fitted.
      type: list
      elements: dict
      sample: [{"card": 0, "present": true}, {"card": 1, "present": false}]
    channels:
      description:
        - Each channel, with its card's presence, its MAC, its lamp (lit while it streams and
          has an input) and its input (null when none is connected or its card is absent).
      type: list
      elements: dict
      sample:
        - channel: 0
          card_present: true
          mac: 02:5a:7e:00:01:10
          lamp_lit: true
          input: {"width": 1920, "height": 1080, "scan": "progressive", "frame_rate": 60}
facts:
  description: The read-only facts of the checkout, as the tool words them, by section.
  returned: success
  type: dict
  sample: {"channels": {"0": "input 1920x1080p60, MAC 02:5a:7e:00:01:10"}, "streams": {"0": "lamp lit"}}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvr.encoder.plugins.module_utils.qvr_tool import (
    COMMON_OPTIONS,
    STATUS_OK,
    option_problems,
    run_tool,
    split_facts,
)


def module_options():
    return dict(COMMON_OPTIONS)


def main():
    module = AnsibleModule(argument_spec=module_options(), supports_check_mode=True)
    problems = option_problems(module.params)
    if problems:
        module.fail_json(msg='; '.join(problems))
    checkout = run_tool(module, ['--checkout', '-'])
    if checkout.rc != STATUS_OK or not checkout.answered:
        module.fail_json(**checkout.failure())

    config, facts = split_facts(checkout.document)
    # The health as the tool says it (its light read: cards, inputs, MACs, lamps).
    health = run_tool(module, ['--health'])
    if health.rc != STATUS_OK or not health.answered:
        module.fail_json(**health.failure())
    h = health.document['health']
    module.exit_json(changed=False, config=config, facts=facts, health=dict(cards=h['cards'], channels=h['channels']))


if __name__ == '__main__':
    main()
