// The steps of a frame's table build that are not operations of the engine class.
#ifndef TAVREL_SRC_ENGINE_FRAME_BUILD_H
#define TAVREL_SRC_ENGINE_FRAME_BUILD_H

#include "tavrel/CuvaMetadata.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {

struct ConstantTables;

namespace engine {

// Builds the tables that depend on no input (see ConstantTables).
void BuildConstantTables(ConstantTables& t);

// The saturation table of the frame into e.regBlock.satLut, from the curve its content type uses
// and the saturation fields of `meta`; copied from the stored table when those repeat.
void BuildSaturation(TavrelAlgo& e, const CuvaMetadata& meta);

}  // namespace engine
}  // namespace tavrel

#endif  // TAVREL_SRC_ENGINE_FRAME_BUILD_H
