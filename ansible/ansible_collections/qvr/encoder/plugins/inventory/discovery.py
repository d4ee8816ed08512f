# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: discovery
short_description: Encoder chassis found by the multicast discovery, as an inventory
version_added: 1.1.0
description:
  - Runs C(QVRNetConfigurationTool -c --json) on the controller and makes a host of every
    chassis that answers, named by its MAC (or I(hostname)), with C(ansible_host) set to the
    address of its 1G port (its 100M port when discovery did not learn the 1G one).
  - 'Host variables: C(qvr_mac), C(qvr_model), C(qvr_address_100m), C(qvr_port_100m),
    C(qvr_address_1g), C(qvr_port_1g), C(qvr_port) (the port of C(ansible_host)),
    C(qvr_channels) (the channels of the cards present) and C(qvr_cards) (the cards present).'
  - The file's name must end in C(.qvr.yml) or C(.qvr.yaml).
author:
  - QVR chassis tool maintainers (@qvr)
extends_documentation_fragment:
  - constructed
  - inventory_cache
options:
  plugin:
    description: The name of this plugin; the file that names it is read by it.
    required: true
    choices: [qvr.encoder.discovery]
  tool:
    description: The tool's path; C(QVRNetConfigurationTool) on C(PATH) by default.
    type: path
  hostname:
    description:
      - A Jinja2 template of the host's name, over the host variables above (C(qvr_mac) ...).
      - When not given, the chassis's MAC without its colons (C(025a7e000001)).
      - A chassis whose name comes out empty, or that another chassis of the same discovery
        already has (two chassis answering with one MAC), is named apart, with the address
        of its port appended (C(025a7e000007_127_0_0_20)), and a warning says so.
    type: str
  group:
    description: The group every chassis found joins.
    type: str
    default: qvr_chassis
'''

EXAMPLES = r'''
# encoders.qvr.yml
plugin: qvr.encoder.discovery
hostname: "enc-{{ qvr_mac[-5:] | replace(':', '') }}"
keyed_groups:
  - key: qvr_model
    prefix: model
compose:
  card_count: qvr_cards | length
groups:
  incomplete: qvr_cards | length < 4
cache: true
cache_plugin: jsonfile
cache_connection: /tmp/qvr-inventory-cache
cache_timeout: 300
'''

import json
import shutil
import subprocess

from ansible.errors import AnsibleParserError
from ansible.plugins.inventory import BaseInventoryPlugin, Cacheable, Constructable

TOOL_NAME = 'QVRNetConfigurationTool'
CHANNELS_PER_CARD = 4
# The host's name when the hostname option is not given. (Not the option's documented
# default: ansible-core templates a templated default when it loads the options, before any
# chassis's variables exist, and every name would come out empty.)
DEFAULT_HOSTNAME = "{{ qvr_mac | replace(':', '') }}"


def apart(name, variables):
    """A host's name made unique by the address of its port: 025a7e000007_127_0_0_20."""
    return '%s_%s' % (name or 'qvr', (variables['ansible_host'] or '').replace('.', '_'))


def host_variables(chassis):
    """A discovered chassis (the tool's -c --json entry) as host variables."""
    g = chassis.get('port1G') or {}
    m = chassis.get('port100M') or {}
    channels = sorted(chassis.get('channels', []))
    variables = dict(
        qvr_mac=chassis.get('mac', ''),
        qvr_model=chassis.get('model', ''),
        qvr_address_1g=g.get('address'),
        qvr_port_1g=g.get('port'),
        qvr_address_100m=m.get('address'),
        qvr_port_100m=m.get('port'),
        qvr_channels=channels,
        qvr_cards=sorted(set(c // CHANNELS_PER_CARD for c in channels)),
    )
    port = g if g.get('address') else m
    variables['ansible_host'] = port.get('address')
    variables['qvr_port'] = port.get('port')
    return variables


class InventoryModule(BaseInventoryPlugin, Constructable, Cacheable):

    NAME = 'qvr.encoder.discovery'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(('.qvr.yml', '.qvr.yaml'))

    def discover(self):
        tool = self.get_option('tool') or shutil.which(TOOL_NAME)
        if not tool:
            raise AnsibleParserError('%s is not on PATH: give its path in the tool option' % TOOL_NAME)
        run = subprocess.run([tool, '-c', '--json'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, check=False)
        try:
            document = json.loads(run.stdout)
        except ValueError:
            raise AnsibleParserError('%s -c --json printed no JSON document (status %d): %s'
                                     % (TOOL_NAME, run.returncode, run.stderr.strip()))
        if run.returncode != 0:
            raise AnsibleParserError('discovery failed (status %d): %s' % (run.returncode, run.stderr.strip()))
        if not isinstance(document, dict) or not isinstance(document.get('chassis'), list):
            raise AnsibleParserError('%s -c --json printed a document without its chassis list: is it the tool?'
                                     % TOOL_NAME)
        for line in run.stderr.splitlines():  # what the tool warns of (one MAC from two addresses)
            if line.strip():
                self.display.warning('%s' % line.strip())
        return document['chassis']

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        cache_key = self.get_cache_key(path)
        use_cache = self.get_option('cache') and cache
        update_cache = self.get_option('cache') and not cache
        found = None
        if use_cache:
            try:
                found = self._cache[cache_key]
            except KeyError:
                update_cache = True
        if found is None:
            found = self.discover()
        if update_cache:
            self._cache[cache_key] = found

        group = self.get_option('group')
        self.inventory.add_group(group)
        strict = self.get_option('strict')
        hosts = []
        for chassis in found:
            variables = host_variables(chassis)
            if not variables['ansible_host']:
                self.display.warning('a chassis with MAC %s answered without an address: left out' % variables['qvr_mac'])
                continue
            self.templar.available_variables = variables
            hosts.append((self.templar.template(self.get_option('hostname') or DEFAULT_HOSTNAME), variables))
        # A name two chassis would share, or none, names none of them: each is named apart by
        # its address, whichever answered first.
        taken = {}
        for name, variables in hosts:
            taken[name] = taken.get(name, 0) + 1
        for name, variables in hosts:
            if not name or taken[name] > 1:
                other = apart(name, variables)
                self.display.warning('the chassis at %s is named %s: %s' % (
                    variables['ansible_host'], other,
                    'its name came out empty' if not name else '%d chassis found would be named %s' % (taken[name], name)))
                name = other
            self.inventory.add_host(name, group=group)
            for key, value in variables.items():
                self.inventory.set_variable(name, key, value)
            self._set_composite_vars(self.get_option('compose'), variables, name, strict=strict)
            self._add_host_to_composed_groups(self.get_option('groups'), variables, name, strict=strict)
            self._add_host_to_keyed_groups(self.get_option('keyed_groups'), variables, name, strict=strict)
