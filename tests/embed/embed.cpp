// Loads a DSP pack and renders one block of its derivator from a constant 1.0: prints "1 0".
#include "semhost/pack.h"
#include "semhost/render.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    semhost::Pack pack(argv[1]);
    semhost::RenderRequest request;
    request.length = request.settings.blockSize;
    request.inputs[0].constant = 1.0f;
    request.outputs = {1};
    const auto result = semhost::render(pack, "Derivator", request);
    std::cout << result.outputs.at(1)[0] << ' ' << result.outputs.at(1)[1] << '\n';
}
