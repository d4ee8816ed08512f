// Channel encoder settings: the channel selected for this run and the entry points that read
// and write its parameter block in capture-card memory.
#pragma once

// Selected channel 0-15: card hdex / 4, port hdex % 4.
extern int hdex;
