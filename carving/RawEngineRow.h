// The carver's row in the scan engine registry: what the file model
// needs to know of it beyond its factories (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: RAW
#pragma once

// Registers the row; the engine's search registrations call it too.
void RegisterRawEngineRow();
// The engine's read-only parts for a recovery (its row, its searches, its
// readers); a recovery's composition registers it once.
void RegisterRawEngine();
