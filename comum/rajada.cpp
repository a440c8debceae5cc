/*
 * Occupies one descriptor by opening /dev/null and closes it on demand; fd_ is -1 while none is
 * held.
 */
#include "comum/rajada.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace davu {

void ReservaDescritor::tomar() {
#ifndef _WIN32
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

void ReservaDescritor::soltar() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
    fd_ = -1;
}

}  // namespace davu
