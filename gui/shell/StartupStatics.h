#pragma once
// The start-up initialiser of the process-wide objects (linked as objects, so that it runs
// before main in every program that links it).
class OrderedEventTable;

// The event table of the event sink: the 269 codes in order of priority, all inactive at
// start; installed with SetEventTable and guarded by EventLock().
OrderedEventTable& ProcessEventTable();
