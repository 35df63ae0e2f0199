// The bikes and riders of the data set. Every bike in the catalogue draws with
// the models of one art base ("crf450" gives "crf450_frame.qm" and the rest) and
// wears a livery of the same name, with three more colour schemes beside it
// ("crf450-alt1.png" ..) that the riding-gear menu offers. The wheels, the rider
// and the collision shapes are shared by every model. The start gate lives here
// too, since it is sized to the bikes that wait behind it.

#include "datagen.h"
#include "qm_writer.h"

const ArtBase kArtBases[] = {
    {"crf450", Brand::honda, false, 450},   {"kx450f", Brand::kawasaki, false, 450},
    {"rmz450", Brand::suzuki, false, 450},  {"yz450f", Brand::yamaha, false, 450},
    {"450sxf", Brand::ktm, false, 450},     {"350sxf", Brand::ktm, false, 350},
    {"250sx", Brand::ktm, true, 250},       {"cr250", Brand::honda, true, 250},
    {"kx250", Brand::kawasaki, true, 250},  {"rm250", Brand::suzuki, true, 250},
    {"yz250", Brand::yamaha, true, 250},    {"crf250", Brand::honda, false, 250},
    {"kx250f", Brand::kawasaki, false, 250}, {"rmz250", Brand::suzuki, false, 250},
    {"yz250f", Brand::yamaha, false, 250},  {"cr125", Brand::honda, true, 125},
    {"kx125", Brand::kawasaki, true, 125},  {"rm125", Brand::suzuki, true, 125},
    {"yz125", Brand::yamaha, true, 125},    {"125sx", Brand::ktm, true, 125},
};
const int kArtBaseCount = static_cast<int>(sizeof kArtBases / sizeof kArtBases[0]);

bool bikes_generate(const std::string& staging) {
  return bike_models_generate(staging) && bike_skins_generate(staging) &&
         bike_shapes_generate(staging) && bike_startgate_generate(staging) &&
         rider_generate(staging);
}
