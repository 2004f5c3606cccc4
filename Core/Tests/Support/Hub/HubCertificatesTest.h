#pragma once

// A test fixture whose suite shares one set of hub test certificates: making a CA and its
// certificates takes long enough that each suite makes them once, not each test.

#include "Support/Hub/HubTestCertificates.h"

#include <gtest/gtest.h>

class HubCertificatesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { shared = new HubTestCertificates("hub"); }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    static inline HubTestCertificates* shared = nullptr;
};
