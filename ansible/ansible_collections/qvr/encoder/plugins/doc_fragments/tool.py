# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# The options every module of the collection takes (as the modules declare them to the
# engine: COMMON_OPTIONS in module_utils/qvr_tool.py): where the chassis answers, how long a
# held chassis is waited for, and the tool.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
requirements:
  - C(QVRNetConfigurationTool) on C(PATH) of the host the module runs on, or given in I(tool).
options:
  address:
    description:
      - The chassis's IPv4 address (either of its two network ports), as C(-i) takes it.
    type: str
    required: true
  port:
    description:
      - The chassis's register port, as C(-p) takes it.
    type: int
    default: 5442
  wait:
    description:
      - Seconds to wait for a chassis whose exclusive access another client holds, before the
        task fails as busy. C(0) tries once.
    type: int
    default: 5
  discovery:
    description:
      - Look for the chassis with the multicast discovery exchange first (a second more per
        run, and every chassis on the segment answers it). By default the chassis is asked
        directly at I(address).
    type: bool
    default: false
  tool:
    description:
      - Path of C(QVRNetConfigurationTool). By default it is looked up on C(PATH).
    type: path
'''
