// Fixture of the layer test: the installer reaching up into a public header
// of the csd layer; the codec's public headers are fine.
#pragma once
#include "csdkit/apply.h"
#include "csdkit/decoder.h"
