#pragma once

#include "store/local_store.h"
