// Fixture of the layer test: the decoder reaching across into the encoder,
// which shares its rank; the models below are fine.
#pragma once
#include "encoder/bit_writer.h"
#include "model/token_coder.h"
#include <vector>
