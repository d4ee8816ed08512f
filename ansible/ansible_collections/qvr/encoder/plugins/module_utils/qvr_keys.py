# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# Made by scripts/ansible-generated: run it again after a change of its sources.
# The chassis document's keys (QVRNetConfigurationTool --keys --json): section, key, JSON
# type, the range a commit writes, the choices, and what a channel's defaults write.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

KEYS = [
    {
        'key': 'address_100m',
        'section': 'network',
        'type': 'address',
    },
    {
        'key': 'port_100m',
        'maximum': 65535,
        'minimum': 0,
        'section': 'network',
        'type': 'integer',
    },
    {
        'key': 'netmask_100m',
        'section': 'network',
        'type': 'address',
    },
    {
        'key': 'gateway_100m',
        'section': 'network',
        'type': 'address',
    },
    {
        'key': 'dhcp',
        'section': 'network',
        'type': 'boolean',
    },
    {
        'key': 'address_1g',
        'section': 'network',
        'type': 'address',
    },
    {
        'key': 'port_1g',
        'maximum': 65535,
        'minimum': 0,
        'section': 'network',
        'type': 'integer',
    },
    {
        'key': 'netmask_1g',
        'section': 'network',
        'type': 'address',
    },
    {
        'key': 'gateway_1g',
        'section': 'network',
        'type': 'address',
    },
    {
        'default': False,
        'key': 'mute',
        'section': 'channel',
        'type': 'boolean',
    },
    {
        'choices': [
            'auto',
            'preset',
            'advanced',
            'unset',
        ],
        'default': 'auto',
        'key': 'output',
        'section': 'channel',
        'type': 'choice',
    },
    {
        'key': 'preset',
        'maximum': 7,
        'minimum': 1,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'choices': [
            'high',
            'main',
        ],
        'key': 'profile',
        'section': 'channel',
        'type': 'choice',
    },
    {
        'key': 'level',
        'maximum': 65023,
        'minimum': 0,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'key': 'width',
        'maximum': 65535,
        'minimum': 0,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'key': 'height',
        'maximum': 65535,
        'minimum': 0,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'key': 'ratio',
        'section': 'channel',
        'type': 'number',
    },
    {
        'key': 'bitrate',
        'maximum': 65535,
        'minimum': 300,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'key': 'frame_rate',
        'maximum': 32767,
        'minimum': 0,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': {
            'mac_bytes': 3,
            'prefix': 'HDMI',
        },
        'key': 'name',
        'max_bytes': 15,
        'section': 'channel',
        'type': 'string',
    },
    {
        'default': {
            'base': 1,
            'per_channel': 1,
        },
        'key': 'program_number',
        'maximum': 255,
        'minimum': 1,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': {
            'base': 262,
            'per_channel': 10,
        },
        'key': 'pid_pmt',
        'maximum': 8190,
        'minimum': 16,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': {
            'base': 263,
            'per_channel': 10,
        },
        'key': 'pid_pcr',
        'maximum': 8190,
        'minimum': 16,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': {
            'base': 260,
            'per_channel': 10,
        },
        'key': 'pid_video',
        'maximum': 8190,
        'minimum': 16,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': {
            'base': 261,
            'per_channel': 10,
        },
        'key': 'pid_audio',
        'maximum': 8190,
        'minimum': 16,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'default': 3,
        'key': 'audio_code',
        'maximum': 3,
        'minimum': 0,
        'section': 'channel',
        'type': 'integer',
    },
    {
        'key': 'enabled',
        'section': 'stream',
        'type': 'boolean',
    },
    {
        'key': 'destination',
        'section': 'stream',
        'type': 'address',
    },
    {
        'key': 'port',
        'maximum': 65535,
        'minimum': 0,
        'section': 'stream',
        'type': 'integer',
    },
    {
        'choices': [
            'udp',
            'rtp',
        ],
        'key': 'protocol',
        'section': 'stream',
        'type': 'choice',
    },
    {
        'key': 'null_packets',
        'section': 'stream',
        'type': 'boolean',
    },
]
