// A strict well-formedness check of XML 1.0 bytes, for tests of written files.
#pragma once

#include <string>

// What a strict XML 1.0 reader would refuse in `bytes`, empty when nothing:
// bytes that are not UTF-8, characters outside XML's Char production (raw or
// as character references), and markup that is not well-formed (one root
// element, matching end tags, quoted attribute values without '<', unique
// attribute names, '&' only as a predefined entity or a character reference,
// comments, processing instructions and CDATA sections). TinyXML-2 reads
// control characters and bad UTF-8 without complaint, so tests of written
// files use this instead. A document type declaration counts as a fault: no
// file of this program has one.
std::string XmlWellFormedFault(const std::string& bytes);
