// The names pictures get on a DOS disk: 8.3, in capitals, from each picture's own
// name, each one a DOS program on the PC1512 can open and a batch file can name.
#pragma once

#include <string>
#include <vector>

#include "picprep/options.h"

// One 8.3 name a picture ("NAME.4PL" or "NAME.BMP") for each of `pictures`, in their
// order, no two alike: the name without its directory and last extension, in
// capitals, each character DOS or a batch file refuses as '_', cut to eight; a name
// taken before (or a DOS device's, such as CON) is numbered, HOLIDAY2, HOLIDA10, ...
std::vector<std::string> dos_names(const std::vector<std::string>& pictures, OutputKind kind);

// `name` with every character outside printable ASCII as '?' (one for each UTF-8
// character), for DOS text.
std::string dos_text(const std::string& name);
