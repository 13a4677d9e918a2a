// Numeric command-line values of kdxutil, parsed strictly (digits only, in
// range) so that a typo is a usage error rather than a different file.
#ifndef KDX_CLI_ARGUMENTS_H_
#define KDX_CLI_ARGUMENTS_H_

namespace kdxutil {

// A key number: 0 to 118.
bool ParseKeyNumber(const char* s, int* key);
// A page size: a multiple of 512 from 512 to 4096.
bool ParsePageSize(const char* s, int* page);

}  // namespace kdxutil

#endif  // KDX_CLI_ARGUMENTS_H_
