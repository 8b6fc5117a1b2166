#pragma once
// Binds the material, image-preparing and mask nodes to their rows of the node-type table.
// The program calls it once before the first product is loaded.
void RegisterMaterialNodes();
