#include <gtest/gtest.h>
TEST(SettingsTest, Placeholder) {}
