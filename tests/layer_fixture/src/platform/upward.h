// Fixture of the layer test: the platform reaching up into the installer.
#pragma once
#include "installer/flow.h"
#include "platform/own.h"
