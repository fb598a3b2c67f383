// The library's version (tavimo/version.h), as built: the project's version, which the
// build checks against the header's.

#include <tavimo/version.h>

namespace tavimo::inline v0 {

Version LibraryVersion() {
    return {TAVIMO_BUILT_VERSION_MAJOR, TAVIMO_BUILT_VERSION_MINOR, TAVIMO_BUILT_VERSION_PATCH};
}

} // namespace tavimo::inline v0
