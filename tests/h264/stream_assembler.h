// The card's stream for the H.264 tests: the shared assembler over their I420
// pictures.
#pragma once

#include "h264/test_picture.h"
#include "support/card_stream_assembler.h"

namespace h264test {

using zorv::test::EncodedPicture;
using zorv::test::HeaderCopy;
using StreamAssembler = zorv::test::CardStreamAssembler<I420>;

}  // namespace h264test
