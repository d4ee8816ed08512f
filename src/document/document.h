// The chassis document's model, forms and comparison: the library's public header.
#pragma once

#include "qvr/document.h"
