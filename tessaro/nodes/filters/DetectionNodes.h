#pragma once
// Binds the threshold, peak, edge, template, box and experimental nodes to their rows of the
// node-type table. The program calls it once before the first product is loaded.
void RegisterDetectionNodes();
