#pragma once
#include <string>
#include <vector>

#include "TextCodec.h"
#include "nvXMLUnicode.h"

// One line per tree: name, [attributes], "text", {children}; "" for no root.
inline std::string Dump(const TXMLElement* e) {
  if (!e) return "";
  std::string s = Utf16ToUtf8(e->Name());
  if (e->AttributeCount()) {
    s += '[';
    for (int32_t i = 0; i < e->AttributeCount(); ++i) {
      const TXMLAttribute& a = e->Attributes().GetValue(i);
      if (i) s += ';';
      s += Utf16ToUtf8(a.Name()) + "=" + Utf16ToUtf8(a.Value());
    }
    s += ']';
  }
  if (!e->Text().Value().empty()) s += "\"" + Utf16ToUtf8(e->Text().Value()) + "\"";
  if (e->Count()) {
    s += '{';
    for (int32_t i = 0; i < e->Count(); ++i) {
      if (i) s += ',';
      s += Dump(e->GetElement(i));
    }
    s += '}';
  }
  return s;
}

// The tree and the reader's counters, for comparing two parses.
inline std::string State(const TXMLUnicode& d) {
  return Dump(d.Root()) + " open=" + std::to_string(d.ElementsOpen()) + (d.IsEOF() ? " eof" : "");
}
