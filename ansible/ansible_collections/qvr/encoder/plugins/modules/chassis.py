#!/usr/bin/python
# -*- coding: utf-8 -*-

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
  - In check mode the tool's dry run says what would be written and nothing is written.
  - In diff mode the keys that differ are shown before and after, in the document's text form.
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
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
options:
  config:
    description:
      - The desired configuration, in the chassis document's JSON form, any subset of it.
      - C(network) holds C(address_100m), C(netmask_100m), C(gateway_100m), C(port_100m),
        C(address_1g), C(netmask_1g), C(gateway_1g), C(port_1g) and C(dhcp).
      - C(channels) maps a channel number (0-15) to its keys C(mute), C(output)
        (C(auto), C(preset) or C(advanced)), C(preset), C(profile), C(level), C(width),
        C(height), C(ratio), C(bitrate), C(frame_rate), C(name), C(program_number),
        C(pid_pmt), C(pid_pcr), C(pid_video), C(pid_audio) and C(audio_code).
      - C(streams) maps a channel number (0-15) to its streaming record's keys C(enabled),
        C(destination), C(port), C(protocol) (C(udp) or C(rtp)) and C(null_packets).
      - The values and their ranges are the tool's, listed in its README and manual page.
    type: dict
    required: true
notes:
  - The chassis's protocol has no authentication; keep chassis on a management network that
    only the operators' hosts reach.
seealso:
  - module: qvr.encoder.chassis_info
'''

EXAMPLES = r'''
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
changes:
  description:
    - The keys that differed, with the chassis's value before and the configuration's value
      after, as the document's text form writes them. In check mode, the keys that would be
      written.
  returned: always
  type: list
  elements: dict
  contains:
    key:
      description: The document key, as the tool names it.
      type: str
      sample: channel 5 program_number
    before:
      description: What the chassis held.
      type: str
      sample: "6"
    after:
      description: What the configuration says.
      type: str
      sample: "42"
    status:
      description:
        - What became of the key, from the tool's journal of the run - C(written), C(not applied),
          C(not written) (the run stopped before it), C(unknown) (its section was being written
          when the run stopped), C(pending) (network blocks written, the board not reset), or
          C(planned) in check mode.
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

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvr.encoder.plugins.module_utils.qvr_tool import (
    COMMON_OPTIONS,
    STATUS_OK,
    document_text,
    run_tool,
)


def module_options():
    options = dict(COMMON_OPTIONS)
    options['config'] = dict(type='dict', required=True)
    return options


def listed(entries):
    out = []
    for e in entries:
        entry = dict(key=e['key'], before=e['chassis'], after=e['file'])
        if 'status' in e:  # written, not applied, not written, unknown, pending, planned
            entry['status'] = e['status']
        out.append(entry)
    return out


def main():
    module = AnsibleModule(argument_spec=module_options(), supports_check_mode=True)
    action = ['--commit', '-']
    if module.check_mode:
        action.append('--dry-run')
    run = run_tool(module, action, document=module.params['config'])
    commit = run.document or {}
    changes = listed(commit.get('changes', []))
    # A run that wrote is changed, also one that then failed (its read-back, a chassis that
    # stopped answering mid-way); one whose hold was refused, or that stopped before its
    # writes, is not. Check mode reports what it would write.
    changed = bool(changes) if module.check_mode else commit.get('written', False)
    result = dict(
        changed=changed,
        changes=changes,
        not_applied=listed(commit.get('notApplied', [])),
        not_read=commit.get('notRead', []),
        errors=run.errors,
    )
    if module._diff and changes:
        result['diff'] = dict(
            before_header='%s:%d (chassis)' % (module.params['address'], module.params['port']),
            after_header='%s:%d (config)' % (module.params['address'], module.params['port']),
            before=document_text([(c['key'], c['before']) for c in changes]),
            after=document_text([(c['key'], c['after']) for c in changes]),
        )
    if run.rc != STATUS_OK:
        failure = run.failure()
        failure.update(result)
        module.fail_json(**failure)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
