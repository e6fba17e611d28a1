// Engine spine: construction defaults, status updates, peak clamps, VaryFlag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tavrel/TavrelAlgo.h"

namespace {

TEST(Engine, DefaultsAfterConstruction) {
    auto e = std::make_unique<tavrel::TavrelAlgo>();
    EXPECT_EQ(e->maxDisplayLum, 500.0);
    EXPECT_EQ(e->contentType, 1u);
    EXPECT_EQ(e->lastContentType, 1u);
    EXPECT_EQ(e->gtmEnable, 1u);
    EXPECT_EQ(e->gtmUpdate, 1u);
    EXPECT_EQ(e->screenType, 1u);
    EXPECT_EQ(e->frameCount, 0u);
    EXPECT_EQ(e->curMetadata, nullptr);
    EXPECT_EQ(e->workBuffer, nullptr);
    EXPECT_EQ(e->pqLinearTable[0], 0.0f);
    EXPECT_EQ(e->pqLinearTable[256], 1.0f);
    EXPECT_EQ(e->pqLinearTable[128], static_cast<float>(e->TfPqForward(0.5)));
    EXPECT_EQ(e->regBlock.cfgWord0, 0u);  // configuration words stay zero until Init
}

}  // namespace
