# -*- coding: utf-8 -*-
# Copyright: (c) 2026, QVR chassis tool maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# Made by scripts/ansible-generated: run it again after a change of its sources.
# The chassis module's config option: the document's keys as the tool's table gives them
# (QVRNetConfigurationTool --keys --json).

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  config:
    description:
      - The desired configuration, in the chassis document's JSON form, any subset of it.
      - C(network) holds the network ports' keys; C(channels) maps a channel number (0-15) to
        its keys, C(streams) a channel number to its streaming record's keys.
      - A value of another JSON type, or outside its range below, fails the task before
        anything is sent; numbers may be given as text of digits, booleans as the words
        Ansible takes for them.
      - 'network C(address_100m): a dotted address - address of the 100M port.'
      - 'network C(port_100m): 0-65535 - register port of the 100M port.'
      - 'network C(netmask_100m): a dotted address - netmask of the 100M port.'
      - 'network C(gateway_100m): a dotted address - gateway of the 100M port.'
      - 'network C(dhcp): a boolean - 1: the 1G port takes its address by DHCP.'
      - 'network C(address_1g): a dotted address - address of the 1G port.'
      - 'network C(port_1g): 0-65535 - register port of the 1G port.'
      - 'network C(netmask_1g): a dotted address - netmask of the 1G port.'
      - 'network C(gateway_1g): a dotted address - gateway of the 1G port.'
      - 'channels C(mute): a boolean - 1: audio and video muted.'
      - 'channels C(output): one of C(auto), C(preset), C(advanced), C(unset) - auto (as the input), preset (see preset) or advanced (profile to frame_rate).'
      - 'channels C(preset): 1-7 - output preset (1 1920*1080, 2 1440*1080, 3 1280*720, 4 1120*640, 5 960*540, 6 800*480, 7 480*272).'
      - 'channels C(profile): one of C(high), C(main) - H.264 profile: high or main.'
      - 'channels C(level): 0-65023 - H.264 level (the datasheet''s: 30, 31, 32, 40, 41, 42).'
      - 'channels C(width): 0-65535 - encoded width (the datasheet''s: 480-1920).'
      - 'channels C(height): 0-65535 - encoded height (the datasheet''s: 272-1080).'
      - 'channels C(ratio): a decimal number above 0 - maximum to average bitrate (the datasheet''s: 1.20-3.00).'
      - 'channels C(bitrate): 300-65535 - system bitrate in kbit/s (the datasheet''s: 350-5000).'
      - 'channels C(frame_rate): 0-32767 - encoding frame rate (the datasheet''s: 24-60).'
      - 'channels C(name): text of at most 15 bytes - program name.'
      - 'channels C(program_number): 1-255 - program number.'
      - 'channels C(pid_pmt): 16-8190 - PMT PID.'
      - 'channels C(pid_pcr): 16-8190 - PCR PID.'
      - 'channels C(pid_video): 16-8190 - video PID.'
      - 'channels C(pid_audio): 16-8190 - audio PID.'
      - 'channels C(audio_code): 0-3 - audio sampling rate (0 48 kHz, 1 44.1 kHz, 2 32 kHz, 3 auto).'
      - 'streams C(enabled): a boolean - 1: the channel streams.'
      - 'streams C(destination): a dotted address - destination address, unicast or multicast.'
      - 'streams C(port): 0-65535 - destination UDP port.'
      - 'streams C(protocol): one of C(udp), C(rtp) - udp or rtp (0 or 1).'
      - 'streams C(null_packets): a boolean - 1: the stream is filled with null packets.'
    type: dict
    default: {}
'''
