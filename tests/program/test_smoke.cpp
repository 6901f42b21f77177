// The main screen comes up on the default machine and Esc leaves it.
#include <gtest/gtest.h>

#include "tests/support/test_machine.hpp"

using testing_support::TestMachine;

TEST(Smoke, MainScreenThenEscExitsWithZero) {
    TestMachine t("Esc");
    EXPECT_EQ(t.run_program(), 0);
    EXPECT_EQ(t.machine().vga().mode(), 0x03);
}
