#!/usr/bin/env python3
"""Checks a Qt translation file as lupdate has brought it up to date with the sources.

Every text still in the sources must have a finished translation, and each translation must
carry the same placeholders (%1 to %99) as its source text, each as often. Texts no longer in
the sources are left to lupdate's -no-obsolete. Exits 1 with a line for each fault.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

PLACEHOLDER = re.compile(r"%(\d{1,2})")


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text or ""))


def faults(path):
    for context in ElementTree.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "missing"
            forms = [form.text for form in translation.iter("numerusform")] \
                if translation is not None and message.get("numerus") == "yes" \
                else [translation.text if translation is not None else None]
            where = f"{path}: {name}: {source!r}"
            if kind in ("unfinished", "missing") or any(not form for form in forms):
                yield f"{where} has no translation"
                continue
            for form in forms:
                if placeholders(form) != placeholders(source):
                    yield f"{where}: the translation {form!r} has other placeholders"


def main():
    found = [fault for path in sys.argv[1:] for fault in faults(path)]
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
