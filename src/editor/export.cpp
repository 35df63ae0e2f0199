// The scene export. The scene is in the game's frame (feet, y up); the ground is
// POV-Ray's height field over the saved "terrain.png", whose rows run along +z
// from the top, hence the flip in z before it is scaled to the world's size and
// height range. Billboards are left to the including scene: each one names a
// macro after its texture.

#include "editor/export.h"

#include <cctype>
#include <string>
#include <vector>

#include "assets/model.h"
#include "assets/texture.h"
#include "core/files.h"
#include "render/model_draw.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

std::string_view without_at(std::string_view name) {
  return !name.empty() && name[0] == '@' ? name.substr(1) : name;
}

// A model of several parts becomes a union of their meshes.
void model_write(const Model& model, Stream* out) {
  bool parts = model.next_part != nullptr;
  if (parts) stream_printf(out, "union {\n");
  for (const Model* part = &model; part; part = part->next_part.get()) model_export_pov(*part, out);
  if (parts) stream_printf(out, "}\n");
}

void statues_write(const TrackState& t, Stream* out) {
  std::vector<std::string> declared;
  for (const Statue& s : t.statues) {
    if (!s.model) continue;
    bool seen = false;
    for (const std::string& name : declared) seen = seen || name == s.model->name;
    if (seen) continue;
    declared.push_back(s.model->name);
    stream_printf(out, "#declare %s = ", pov_identifier(s.model->name).c_str());
    model_write(*s.model, out);
  }

  stream_printf(out, "#declare statues = union {\n");
  for (const Statue& s : t.statues) {
    if (!s.model) continue;
    stream_printf(out, "\tobject {\n\t\t%s\n", pov_identifier(s.model->name).c_str());
    if (const char* texture = texture_name(s.texture)) {
      std::string_view name = without_at(texture);
      stream_printf(out,
                    "\t\ttexture { uv_mapping pigment { image_map { %s \"%.*s\"} } scale <1,-1,1> }\n",
                    name.ends_with(".ppm") ? "ppm" : "png", static_cast<int>(name.size()),
                    name.data());
    }
    const float* m = s.orientation;
    stream_printf(out, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", m[0], m[3], m[6], m[1],
                  m[4], m[7], m[2], m[5], m[8]);
    stream_printf(out, "\t\ttranslate <%f,%f,%f>\n", s.x, s.y, s.z);
    stream_printf(out, "\t}\n");
  }
  stream_printf(out, "}\n");
}

void billboards_write(const TrackState& t, Stream* out) {
  stream_printf(out, "#declare billboards = union {\n");
  for (const Billboard& b : t.billboards) {
    const char* texture = texture_name(b.texture);
    if (!texture) continue;
    stream_printf(out, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n",
                  pov_identifier(texture).c_str(), b.x, b.y, b.z);
  }
  stream_printf(out, "}\n");
}

void ground_write(const Terrain& ground, Stream* out) {
  stream_printf(out, "#declare ground = height_field {\n\tpng \"terrain.png\"\n");
  stream_printf(out, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n",
                ground.world_size, ground.max_height - ground.min_height, ground.world_size);
  stream_printf(out, "\ttranslate <0,%f,0>\n}\n", ground.min_height);
}

}  // namespace

std::string pov_identifier(std::string_view name) {
  name = without_at(name);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string id;
  if (!name.empty() && isdigit(static_cast<unsigned char>(name[0]))) id += '_';
  for (char c : name) id += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

bool scene_export(const char* folder) {
  std::string name = std::string(folder) + "/track.pov";
  Stream* out = stream_open(name.c_str(), "wb");
  if (!out) return false;
  const TrackState& t = track();
  statues_write(t, out);
  billboards_write(t, out);
  ground_write(terrain(), out);
  return stream_close_reported(out, "track.pov");
}
