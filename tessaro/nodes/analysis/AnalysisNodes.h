#pragma once
// Binds the measurement and analysis node classes to the node factory. Called once by the
// program before the first product is loaded.
void RegisterAnalysisNodes();
