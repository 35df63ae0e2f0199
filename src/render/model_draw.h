// Drawing models: the lit and environment passes of one model, skinned meshes,
// the statues of the track and a bike with its rider; the frame's model
// statistics; and the POV-Ray mesh export of one part.
#pragma once

#include <array>

#include "bike/rider_pose.h"

struct Bike;
struct BikeModel;
struct Model;
struct Stream;

// View modes of bike_draw.
enum BikeViewMode { kBikeViewOrdinary = 0, kBikeViewRiderHidden = 1, kBikeViewRider = 2 };

// The bones a skinned part follows: for bone k its rest origin o_k, its rotation
// R_k as three columns (the world directions of the mesh's x, y and z axes) and
// its world position t_k. Skinned vertices come out in world coordinates.
struct SkinBones {
  const Float3* origins = nullptr;
  const Float3 (*columns)[3] = nullptr;
  const Float3* positions = nullptr;
  int count = 0;
};

// The rider mesh's bone rest origins (arms out sideways, legs straight down), feet.
extern const Float3 kRiderRestOrigins[kRiderBones];

// The level-of-detail variant of a model for a squared camera distance d2 (ft^2),
// LOD scale s and LOD bias b (ft). Returns the model itself when it has no
// coarser variant in reach; nullptr for nullptr.
const Model* model_variant(const Model* model, float d2, float s, float b);

// Skins the N vertices of a part with B > 0: positions, normals and tangents
// (each N x 3; tangents may be nullptr) from its rest copy. Bones beyond the
// part's own count are ignored. False, writing nothing, when the part has no
// bones or its arrays are short.
bool skin_part(const Model& part, const SkinBones& bones, float* positions, float* normals,
               float* tangents);

// The sky-picture coordinates reflected at a vertex: the eye and the vertex in the
// model's frame, the reflection turned into world axes by the model's orientation
// (row-major 3 x 3). The zenith maps to (0.5, 0.5) and the nadir to the rim.
std::array<float, 2> env_texcoord(const float vertex[3], const float normal[3], const float eye[3],
                                  const float orientation[9]);

// The rider body's pose as drawn: when the left shoulder comes within 1.25 ft of
// the left grip, the body rolls toward its right about the left hip, up to
// atan(0.375). Returns the pose unchanged otherwise.
BodyPose rider_grip_adjust(const BikeModel& model, const BodyPose& rider, const BodyPose& steering);

// The lit pass of a model at a position with a row-major 3 x 3 orientation, seen
// from the camera position (world, feet). Needs a GL context; nothing without one.
void model_draw(const Model* model, const float camera[3], const float position[3],
                const float orientation[9]);

// The environment pass of a model's environment parts, with the sky picture the
// caller has bound on unit 0.
void model_draw_env(const Model* model, const float camera[3], const float position[3],
                    const float orientation[9]);

// The two passes of a skinned model: its vertices follow the bones into world
// coordinates, so no model transform is applied; position and orientation only
// choose the variant.
void model_draw_skinned(const Model* model, const float camera[3], const float position[3],
                        const float orientation[9], const SkinBones& bones);
void model_draw_env_skinned(const Model* model, const float camera[3], const float position[3],
                            const float orientation[9], const SkinBones& bones);

// Compiles the display lists of every part of the model and its variants now, so
// that a variant first seen mid-ride does not stall a frame. Needs a GL context.
void model_prepare(const Model* model);

// Draws every statue of the loaded track, lit pass then environment pass.
void statues_draw(const float camera[3]);

// Draws a bike and its rider in a view mode (BikeViewMode) with a material
// opacity alpha (0..1, ghosts below 1). Reads the bike; changes nothing in it.
void bike_draw(const Bike* bike, int view_mode, const float camera[3], float alpha);

// Writes a part as a POV-Ray "mesh2" object. False when there is no stream.
bool model_export_pov(const Model& part, Stream* out);

// Frame statistics: starts a new frame's counts (the highest counts stay).
void model_stats_reset();

// Model triangles drawn this frame, and the most in any frame since start.
int model_polygons();
int model_polygons_max();

// Texture binds on unit 0 this frame, and the most in any frame since start.
int texture_changes();
int texture_changes_max();

// Counts texture binds made by other drawing code.
void texture_changes_add(int count);

// Forgets the scratch arrays, statistics, remembered statue facings and the sky
// picture handle (tests; display lists stay with their models).
void model_draw_reset();
