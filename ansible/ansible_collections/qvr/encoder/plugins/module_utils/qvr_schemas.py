# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# Made by scripts/ansible-generated: run it again after a change of its sources.
# The JSON Schemas of what QVRNetConfigurationTool prints with --json (schema/*.json).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENT_SCHEMA = {
    '$defs': {
        'address': {
            'pattern': '^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$',
            'type': 'string',
        },
        'channel': {
            'additionalProperties': False,
            'properties': {
                'audio_code': {
                    'description': 'audio sampling rate (0 48 kHz, 1 44.1 kHz, 2 32 kHz, 3 auto)',
                    'maximum': 255,
                    'minimum': 0,
                    'type': 'integer',
                },
                'bitrate': {
                    'description': "system bitrate in kbit/s (the datasheet's: 350-5000)",
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'facts': {
                    'description': 'read-only facts, never written',
                    'type': 'string',
                },
                'frame_rate': {
                    'description': "encoding frame rate (the datasheet's: 24-60)",
                    'maximum': 32767,
                    'minimum': 0,
                    'type': 'integer',
                },
                'height': {
                    'description': "encoded height (the datasheet's: 272-1080)",
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'level': {
                    'description': "H.264 level (the datasheet's: 30, 31, 32, 40, 41, 42)",
                    'maximum': 65535,
                    'minimum': -512,
                    'type': 'integer',
                },
                'mute': {
                    'description': '1: audio and video muted',
                    'type': 'boolean',
                },
                'name': {
                    'description': 'program name',
                    'maxLength': 15,
                    'minLength': 1,
                    'pattern': (
                        '^([^ \\u0000-\\u001f\\u007f-\\u009f]([^\\u0000-\\u001f\\u007f-\\u009f]*[^ '
                        '\\u0000-\\u001f\\u007f-\\u009f])?)?$'
                    ),
                    'type': 'string',
                },
                'output': {
                    'description': 'auto (as the input), preset (see preset) or advanced (profile to frame_rate)',
                    'enum': [
                        'auto',
                        'preset',
                        'advanced',
                        'unset',
                    ],
                },
                'pid_audio': {
                    'description': 'audio PID',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'pid_pcr': {
                    'description': 'PCR PID',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'pid_pmt': {
                    'description': 'PMT PID',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'pid_video': {
                    'description': 'video PID',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'preset': {
                    'description': (
                        'output preset (1 1920*1080, 2 1440*1080, 3 1280*720, 4 1120*640, 5 '
                        '960*540, 6 800*480, 7 480*272)'
                    ),
                    'maximum': 255,
                    'minimum': 1,
                    'type': 'integer',
                },
                'profile': {
                    'description': 'H.264 profile: high or main',
                    'enum': [
                        'high',
                        'main',
                    ],
                },
                'program_number': {
                    'description': 'program number',
                    'maximum': 255,
                    'minimum': 0,
                    'type': 'integer',
                },
                'ratio': {
                    'description': "maximum to average bitrate (the datasheet's: 1.20-3.00)",
                    'minimum': 0,
                    'type': 'number',
                },
                'width': {
                    'description': "encoded width (the datasheet's: 480-1920)",
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
            },
            'type': 'object',
        },
        'network': {
            'additionalProperties': False,
            'properties': {
                'address_100m': {
                    '$ref': '#/$defs/address',
                    'description': 'address of the 100M port',
                },
                'address_1g': {
                    '$ref': '#/$defs/address',
                    'description': 'address of the 1G port',
                },
                'dhcp': {
                    'description': '1: the 1G port takes its address by DHCP',
                    'type': 'boolean',
                },
                'gateway_100m': {
                    '$ref': '#/$defs/address',
                    'description': 'gateway of the 100M port',
                },
                'gateway_1g': {
                    '$ref': '#/$defs/address',
                    'description': 'gateway of the 1G port',
                },
                'netmask_100m': {
                    '$ref': '#/$defs/address',
                    'description': 'netmask of the 100M port',
                },
                'netmask_1g': {
                    '$ref': '#/$defs/address',
                    'description': 'netmask of the 1G port',
                },
                'port_100m': {
                    'description': 'register port of the 100M port',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'port_1g': {
                    'description': 'register port of the 1G port',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
            },
            'type': 'object',
        },
        'stream': {
            'additionalProperties': False,
            'properties': {
                'destination': {
                    '$ref': '#/$defs/address',
                    'description': 'destination address, unicast or multicast',
                },
                'enabled': {
                    'description': '1: the channel streams',
                    'type': 'boolean',
                },
                'facts': {
                    'description': 'read-only facts, never written',
                    'type': 'string',
                },
                'null_packets': {
                    'description': '1: the stream is filled with null packets',
                    'type': 'boolean',
                },
                'port': {
                    'description': 'destination UDP port',
                    'maximum': 65535,
                    'minimum': 0,
                    'type': 'integer',
                },
                'protocol': {
                    'description': 'udp or rtp (0 or 1)',
                    'enum': [
                        'udp',
                        'rtp',
                    ],
                },
            },
            'type': 'object',
        },
    },
    '$schema': 'https://json-schema.org/draft/2020-12/schema',
    'additionalProperties': False,
    'description': (
        "A chassis's configuration, or the part of it a document manages: "
        'QVRNetConfigurationTool --checkout --json writes it, --diff and '
        '--commit read it.'
    ),
    'properties': {
        'channels': {
            'additionalProperties': False,
            'patternProperties': {
                '^([0-9]|1[0-5])$': {
                    '$ref': '#/$defs/channel',
                },
            },
            'type': 'object',
        },
        'chassis': {
            'additionalProperties': False,
            'description': (
                'the chassis this document was checked out from, and what its checkout '
                'could not read'
            ),
            'properties': {
                'incomplete': {
                    'items': {
                        'type': 'string',
                    },
                    'type': 'array',
                },
                'mac': {
                    'pattern': '^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}$',
                    'type': 'string',
                },
            },
            'type': 'object',
        },
        'facts': {
            'type': 'string',
        },
        'network': {
            '$ref': '#/$defs/network',
        },
        'streams': {
            'additionalProperties': False,
            'patternProperties': {
                '^([0-9]|1[0-5])$': {
                    '$ref': '#/$defs/stream',
                },
            },
            'type': 'object',
        },
    },
    'title': 'Chassis document',
    'type': 'object',
}

OUTPUT_SCHEMA = {
    '$defs': {
        'address': {
            'pattern': '^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$',
            'type': 'string',
        },
        'channelNumber': {
            'maximum': 15,
            'minimum': 0,
            'type': 'integer',
        },
        'differences': {
            'items': {
                'additionalProperties': False,
                'properties': {
                    'chassis': {
                        'type': 'string',
                    },
                    'file': {
                        'type': 'string',
                    },
                    'key': {
                        'type': 'string',
                    },
                    'status': {
                        'enum': [
                            'planned',
                            'written',
                            'not applied',
                            'not written',
                            'unknown',
                            'pending',
                            'refused',
                            'not read back',
                        ],
                    },
                },
                'required': [
                    'key',
                    'chassis',
                    'file',
                ],
                'type': 'object',
            },
            'type': 'array',
        },
        'endpoint': {
            'additionalProperties': False,
            'properties': {
                'address': {
                    'type': 'string',
                },
                'port': {
                    '$ref': '#/$defs/udpPort',
                },
            },
            'required': [
                'address',
                'port',
            ],
            'type': 'object',
        },
        'error': {
            'additionalProperties': False,
            'properties': {
                'address': {
                    'type': 'integer',
                },
                'block': {
                    'type': 'string',
                },
                'card': {
                    'maximum': 3,
                    'minimum': 0,
                    'type': 'integer',
                },
                'detail': {
                    'type': 'string',
                },
                'endpoint': {
                    'type': 'string',
                },
                'kind': {
                    'enum': [
                        'send failed',
                        'no answer',
                        'refused',
                        'relay gave up',
                        'host time-out',
                        'transaction failed',
                        'not acknowledged',
                        'device unreachable',
                        'card unreachable',
                        'mailbox unreachable',
                        'interrupted',
                        'file refused',
                        'exclusive access refused',
                        'not found',
                        'busy',
                        'interleaved',
                        'block not applied',
                        'cancelled',
                        'timed out',
                        'incomplete',
                        'relay busy',
                        'unfinished',
                        'not the protocol',
                    ],
                },
                'line': {
                    'type': 'integer',
                },
                'path': {
                    'type': 'string',
                },
                'problem': {
                    'type': 'string',
                },
                'signal': {
                    'type': 'integer',
                },
                'target': {
                    'type': 'string',
                },
            },
            'required': [
                'kind',
            ],
            'type': 'object',
        },
        'port': {
            'additionalProperties': False,
            'properties': {
                'address': {
                    '$ref': '#/$defs/address',
                },
                'gateway': {
                    '$ref': '#/$defs/address',
                },
                'netmask': {
                    '$ref': '#/$defs/address',
                },
                'port': {
                    '$ref': '#/$defs/udpPort',
                },
            },
            'type': 'object',
        },
        'udpPort': {
            'maximum': 65535,
            'minimum': 0,
            'type': 'integer',
        },
    },
    '$schema': 'https://json-schema.org/draft/2020-12/schema',
    'additionalProperties': False,
    'description': (
        'The one JSON document a run of QVRNetConfigurationTool --json prints '
        '(all but --checkout, which prints the chassis document of '
        "chassis-document.schema.json): the action, the device, the action's "
        'report, and every error.'
    ),
    'properties': {
        'action': {
            'enum': [
                'version',
                'keys',
                'health',
                'devices',
                'restart',
                'reset card',
                'reset channel',
                'channel report',
                'channel settings',
                'channel defaults',
                'network settings',
                'streaming table',
                'streaming apply',
                'network apply',
                'lamps',
                'checkout',
                'diff',
                'commit',
                'none',
            ],
        },
        'boardReset': {
            'type': 'boolean',
        },
        'changes': {
            '$ref': '#/$defs/differences',
        },
        'channel': {
            'additionalProperties': False,
            'properties': {
                'audio': {
                    'additionalProperties': False,
                    'properties': {
                        'code': {
                            'type': 'integer',
                        },
                        'rate': {
                            'enum': [
                                '48K',
                                '44.1K',
                                '32K',
                                'auto',
                                None,
                            ],
                        },
                    },
                    'required': [
                        'code',
                        'rate',
                    ],
                    'type': 'object',
                },
                'channel': {
                    '$ref': '#/$defs/channelNumber',
                },
                'input': {
                    'additionalProperties': False,
                    'properties': {
                        'frameRate': {
                            'type': 'integer',
                        },
                        'height': {
                            'type': 'integer',
                        },
                        'present': {
                            'type': 'boolean',
                        },
                        'scan': {
                            'enum': [
                                'progressive',
                                'interlaced',
                            ],
                        },
                        'width': {
                            'type': 'integer',
                        },
                    },
                    'required': [
                        'present',
                    ],
                    'type': 'object',
                },
                'mac': {
                    'pattern': '^([0-9a-f]{2}:){5}[0-9a-f]{2}$',
                    'type': 'string',
                },
                'mute': {
                    'type': 'boolean',
                },
                'output': {
                    'additionalProperties': False,
                    'properties': {
                        'bitrate': {
                            'type': 'integer',
                        },
                        'frameRate': {
                            'type': 'integer',
                        },
                        'height': {
                            'type': 'integer',
                        },
                        'kind': {
                            'enum': [
                                'auto',
                                'manual',
                                'advanced',
                                'unset',
                            ],
                        },
                        'level': {
                            'type': 'integer',
                        },
                        'name': {
                            'type': 'string',
                        },
                        'preset': {
                            'type': 'integer',
                        },
                        'profile': {
                            'enum': [
                                'high',
                                'main',
                            ],
                        },
                        'ratio': {
                            'type': 'number',
                        },
                        'width': {
                            'type': 'integer',
                        },
                    },
                    'required': [
                        'kind',
                    ],
                    'type': 'object',
                },
                'pids': {
                    'additionalProperties': False,
                    'properties': {
                        'audio': {
                            'type': 'integer',
                        },
                        'pcr': {
                            'type': 'integer',
                        },
                        'pmt': {
                            'type': 'integer',
                        },
                        'video': {
                            'type': 'integer',
                        },
                    },
                    'required': [
                        'pmt',
                        'pcr',
                        'video',
                        'audio',
                    ],
                    'type': 'object',
                },
                'programName': {
                    'type': [
                        'string',
                        'null',
                    ],
                },
                'programNumber': {
                    'maximum': 255,
                    'minimum': 0,
                    'type': 'integer',
                },
            },
            'required': [
                'channel',
            ],
            'type': 'object',
        },
        'chassis': {
            'items': {
                'additionalProperties': False,
                'properties': {
                    'channels': {
                        'items': {
                            '$ref': '#/$defs/channelNumber',
                        },
                        'type': 'array',
                    },
                    'mac': {
                        'type': 'string',
                    },
                    'model': {
                        'type': 'string',
                    },
                    'port100M': {
                        '$ref': '#/$defs/endpoint',
                    },
                    'port1G': {
                        '$ref': '#/$defs/endpoint',
                    },
                },
                'required': [
                    'model',
                    'mac',
                    'channels',
                ],
                'type': 'object',
            },
            'type': 'array',
        },
        'completed': {
            'items': {
                'type': 'string',
            },
            'type': 'array',
        },
        'completesPendingNetwork': {
            'type': 'boolean',
        },
        'device': {
            'pattern': '^.+:[0-9]+$',
            'type': 'string',
        },
        'differences': {
            '$ref': '#/$defs/differences',
        },
        'dryRun': {
            'type': 'boolean',
        },
        'errors': {
            'items': {
                '$ref': '#/$defs/error',
            },
            'type': 'array',
        },
        'health': {
            'additionalProperties': False,
            'description': (
                "--health: each card's presence and each channel's input, MAC and lamp "
                '(null: not read)'
            ),
            'properties': {
                'cards': {
                    'items': {
                        'additionalProperties': False,
                        'properties': {
                            'card': {
                                'maximum': 3,
                                'minimum': 0,
                                'type': 'integer',
                            },
                            'present': {
                                'type': 'boolean',
                            },
                        },
                        'required': [
                            'card',
                            'present',
                        ],
                        'type': 'object',
                    },
                    'type': 'array',
                },
                'channels': {
                    'items': {
                        'additionalProperties': False,
                        'properties': {
                            'card_present': {
                                'type': 'boolean',
                            },
                            'channel': {
                                '$ref': '#/$defs/channelNumber',
                            },
                            'input': {
                                'oneOf': [
                                    {
                                        'type': 'null',
                                    },
                                    {
                                        'additionalProperties': False,
                                        'properties': {
                                            'frame_rate': {
                                                'type': 'integer',
                                            },
                                            'height': {
                                                'type': 'integer',
                                            },
                                            'scan': {
                                                'enum': [
                                                    'progressive',
                                                    'interlaced',
                                                ],
                                            },
                                            'width': {
                                                'type': 'integer',
                                            },
                                        },
                                        'required': [
                                            'width',
                                            'height',
                                            'scan',
                                            'frame_rate',
                                        ],
                                        'type': 'object',
                                    },
                                ],
                            },
                            'lamp_lit': {
                                'type': [
                                    'boolean',
                                    'null',
                                ],
                            },
                            'mac': {
                                'type': [
                                    'string',
                                    'null',
                                ],
                            },
                        },
                        'required': [
                            'channel',
                            'card_present',
                            'input',
                            'mac',
                            'lamp_lit',
                        ],
                        'type': 'object',
                    },
                    'type': 'array',
                },
                'mac': {
                    'type': 'string',
                },
                'model': {
                    'type': 'string',
                },
            },
            'required': [
                'model',
                'mac',
                'cards',
                'channels',
            ],
            'type': 'object',
        },
        'keys': {
            'description': "--keys: the chassis document's keys, in the order a document lists them",
            'items': {
                'additionalProperties': False,
                'properties': {
                    'choices': {
                        'items': {
                            'type': 'string',
                        },
                        'type': 'array',
                    },
                    'default': {
                        'description': (
                            "what a channel's defaults (-D) write: a value; {base, per_channel}: "
                            'base + per_channel * n on channel n; {prefix, mac_bytes}: the prefix '
                            "and the channel MAC's last mac_bytes bytes in hex"
                        ),
                    },
                    'file_key': {
                        'description': "the key's name in the -u and -U files",
                        'type': 'string',
                    },
                    'holds': {
                        'additionalProperties': False,
                        'description': "integer: what the chassis's slot can hold (a checkout carries any of it)",
                        'properties': {
                            'maximum': {
                                'type': 'integer',
                            },
                            'minimum': {
                                'type': 'integer',
                            },
                        },
                        'required': [
                            'minimum',
                            'maximum',
                        ],
                        'type': 'object',
                    },
                    'key': {
                        'type': 'string',
                    },
                    'max_bytes': {
                        'description': 'string: the longest, in bytes',
                        'type': 'integer',
                    },
                    'maximum': {
                        'description': 'integer: the most a commit writes',
                        'type': 'integer',
                    },
                    'meaning': {
                        'type': 'string',
                    },
                    'minimum': {
                        'description': 'integer: the least a commit writes',
                        'type': 'integer',
                    },
                    'section': {
                        'enum': [
                            'network',
                            'channel',
                            'stream',
                        ],
                    },
                    'type': {
                        'enum': [
                            'boolean',
                            'integer',
                            'number',
                            'string',
                            'address',
                            'choice',
                        ],
                    },
                },
                'required': [
                    'section',
                    'key',
                    'type',
                    'meaning',
                ],
                'type': 'object',
            },
            'type': 'array',
        },
        'lamps': {
            'items': {
                'additionalProperties': False,
                'properties': {
                    'channel': {
                        '$ref': '#/$defs/channelNumber',
                    },
                    'lit': {
                        'type': 'boolean',
                    },
                },
                'required': [
                    'channel',
                    'lit',
                ],
                'type': 'object',
            },
            'maxItems': 16,
            'minItems': 16,
            'type': 'array',
        },
        'network': {
            'additionalProperties': False,
            'properties': {
                'dhcp': {
                    'type': 'boolean',
                },
                'port100M': {
                    '$ref': '#/$defs/port',
                },
                'port1G': {
                    '$ref': '#/$defs/port',
                },
            },
            'type': 'object',
        },
        'networkLeftOut': {
            'type': 'boolean',
        },
        'notApplied': {
            '$ref': '#/$defs/differences',
        },
        'notRead': {
            'items': {
                'type': 'string',
            },
            'type': 'array',
        },
        'refused': {
            'type': 'string',
        },
        'streaming': {
            'items': {
                'additionalProperties': False,
                'properties': {
                    'channels': {
                        'items': {
                            'additionalProperties': False,
                            'properties': {
                                'channel': {
                                    '$ref': '#/$defs/channelNumber',
                                },
                                'destination': {
                                    '$ref': '#/$defs/address',
                                },
                                'enabled': {
                                    'type': 'boolean',
                                },
                                'lampLit': {
                                    'type': 'boolean',
                                },
                                'nullPackets': {
                                    'type': 'boolean',
                                },
                                'port': {
                                    '$ref': '#/$defs/udpPort',
                                },
                                'protocol': {
                                    'enum': [
                                        'UDP',
                                        'RTP',
                                    ],
                                },
                            },
                            'required': [
                                'channel',
                            ],
                            'type': 'object',
                        },
                        'type': 'array',
                    },
                    'mac': {
                        'type': 'string',
                    },
                },
                'required': [
                    'mac',
                    'channels',
                ],
                'type': 'object',
            },
            'type': 'array',
        },
        'unfinished': {
            'items': {
                'type': 'string',
            },
            'type': 'array',
        },
        'word': {
            'maximum': 65535,
            'minimum': 0,
            'type': 'integer',
        },
        'written': {
            'type': 'boolean',
        },
    },
    'required': [
        'action',
        'errors',
    ],
    'title': 'QVRNetConfigurationTool --json output',
    'type': 'object',
}
