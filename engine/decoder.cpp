#include "engine/decoder.h"

namespace engine {

std::unique_ptr<Decoder> makeDecoder(const std::string &ct, int outRate)
{
    if (ct == "audio/mpeg" || ct == "audio/mp3" || ct == "audio/mpeg3" || ct == "audio/x-mpeg")
        return makeMpg123Decoder(outRate);
    return makeFfmpegDecoder(outRate);
}

} // namespace engine
