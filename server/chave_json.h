#pragma once
#include <string>

#include "comum/json.h"

namespace davu {

// A document value used as an object key: texts as they are; numbers, true,
// false and null as the text of their JSON form. Lists and objects cannot be
// keys (Falha).
std::string chave_json(const Json& v);

// The elements of a value walked in order: a list's items, an object's keys,
// a text's characters (one UTF-8 character each). Other kinds cannot be walked (Falha).
Json elementos(const Json& v);

}  // namespace davu
