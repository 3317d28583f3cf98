// Fixture of the layer test: a public header using a private one.
#pragma once
#include "csdkit/errors.h"
#include "model/stream_params.h"
