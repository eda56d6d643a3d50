// What a scan's child process tells its parent of the detection on one device: one JSON object
// with the outcome ("found", "not-found", "port-error"), the open's error for a port error, the
// diagnosis (kind and message) where no UPS answered, and for a UPS found its reply: dialect,
// present_voltage (number or null) and offers.
#pragma once

#include "port_report.h"

#include <string>

// The record of result's outcome, and of its error or reply where the outcome has one. A text
// from the line goes byte for byte: each byte is the character of that number (U+0000 to
// U+00FF), so that a byte that is not valid UTF-8 comes back as it was.
std::string ScanRecord(const TScanResult& result);

// Reads a record of ScanRecord into result's Outcome, Error, Diagnosis and Reply. False, leaving
// result as it was, for anything that is not a whole record: a record cut short, a key missing or
// of another type, an outcome, a dialect or a diagnosis kind not known, a voltage that is not a
// whole number from 0 up, a character beyond U+00FF in a text from the line. What a record does not
// hold is never made up.
bool ReadScanRecord(const std::string& record, TScanResult& result);
