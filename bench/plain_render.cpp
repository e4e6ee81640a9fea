// The floor for `semhost run`'s start-up: a plain program that loads the DSP pack and renders the
// same samples as `semhost run OrvexDSPModules.sem DC_Blocker --length 64 --in Input=0.25` through
// the host library, with nothing else. Compared with hyperfine (see docs/performance.md).
#include "semhost/pack.h"
#include "semhost/render.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: plain_render PACK.sem\n");
        return 2;
    }
    try
    {
        semhost::Pack pack(argv[1]);
        semhost::RenderRequest request;
        request.length = 64;
        request.inputs[0].constant = 0.25f;
        request.outputs = {2};
        const auto result = semhost::render(pack, "DC_Blocker", request);
        return result.outputs.at(2).size() == 64 ? 0 : 1;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "plain_render: %s\n", error.what());
        return 1;
    }
}
