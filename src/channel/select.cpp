// Channel selection: which card and port every channel operation of this run addresses.
#include "channel/channel.h"

int hdex = 0;
