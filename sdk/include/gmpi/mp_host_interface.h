// The one interface a module keeps of its host (audio host, GUI host), with the reference that
// queryInterface handed over. Every module base holds its host this way.
#pragma once

#include "gmpi/mp_refcount.h"

namespace gmpi
{

template <class Interface>
using HostInterface = InterfacePtr<Interface>;

} // namespace gmpi
