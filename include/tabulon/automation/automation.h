// The whole spreadsheet object-model interface in one include.
#pragma once

#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/automation/factory.h"
#include "tabulon/automation/object_model.h"
