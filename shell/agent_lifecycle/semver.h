#pragma once

// The version parser moved to common/, where the updater shares it.
#include "zentil/common/semver.h"
