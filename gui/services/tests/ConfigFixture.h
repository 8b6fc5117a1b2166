#pragma once
// The fixture's old place, for the test that still names it (gui/shell/screens/tests): the
// fixture is in gui/services/testsupport.
#include "gui/services/testsupport/ConfigFixture.h"
