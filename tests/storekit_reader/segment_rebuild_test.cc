#include <gtest/gtest.h>
#include "storekit_reader/support/segment_fixture.h"
