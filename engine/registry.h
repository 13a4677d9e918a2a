// What the engine's registry of open files can tell about itself, for
// tests that check an operation left nothing open.
#ifndef RM_ENGINE_REGISTRY_H_
#define RM_ENGINE_REGISTRY_H_

#include <cstddef>

namespace rm {

// Position blocks with a file open in this process, and data files open.
size_t OpenHandleCount();
size_t OpenFileCount();

}  // namespace rm

#endif  // RM_ENGINE_REGISTRY_H_
