/*
 * Tests the editor's export. pov_identifier must turn asset paths into scene identifiers.
 * Exporting a generated track must write a POV-Ray scene with balanced braces, statue, billboard
 * and ground sections in that order, each model declared once before the statues, one object per
 * placed statue and pictured billboard, and a ground height field fitted to the terrain's size and
 * heights.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "assets/model.h"
#include "assets/texture.h"
#include "core/files.h"
#include "editor/export.h"
#include "track/terrain.h"
#include "track/track.h"
#include "test_support.h"

namespace {

// Counts overlapping matches too, since each search resumes one character past the last hit: "aa"
// in "aaa" counts 2.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PovIdentifier, Names) {
  struct Case {
    const char* name;
    const char* identifier;
  };
  const Case cases[] = {
      {"models/rock.x", "_rock"},
      {"9rock.x", "_9rock"},
      {"@scenery/haybale.qm", "_haybale"},
      {"@tree-pine.png", "tree_pine"},
      {"a.b/c", "_c"},
      {"x.y.z", "x_y"},
      {"@9.png", "_9"},
      {"rock", "rock"},
  };
  // Per these cases, only the part after the last '/' is kept and its last extension dropped
  // ("x.y.z" gives "x_y"). Remaining dots and dashes become '_'. A leading '_' appears after a
  // folder or before a leading digit.
  for (const Case& c : cases) EXPECT_EQ(pov_identifier(c.name), c.identifier) << c.name;
}

TEST(SceneExport, GeneratedTrack) {
  ScratchFolders folders;
  use_generated_data();
  ASSERT_TRUE(select_track("rabbithill"));
  track_set_name("rabbithill");
  ASSERT_TRUE(track_load());
  ASSERT_TRUE(scene_export("@rabbithill"));
  const std::string pov = read_file(folders.home + "rabbithill/track.pov");
  ASSERT_FALSE(pov.empty());

  int depth = 0;
  // Depth going negative means a '}' came before its '{'; a nonzero end means an unclosed block.
  for (char c : pov) {
    depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);

  size_t statues = pov.find("#declare statues = union {\n");
  size_t billboards = pov.find("#declare billboards = union {\n");
  const std::string ground_head = "#declare ground = height_field {\n\tpng \"terrain.png\"\n";
  size_t ground = pov.find(ground_head);
  ASSERT_NE(statues, std::string::npos);
  ASSERT_NE(billboards, std::string::npos);
  ASSERT_NE(ground, std::string::npos);
  EXPECT_LT(statues, billboards);
  EXPECT_LT(billboards, ground);

  // One declaration per model, before the statues that use it.
  const TrackState& t = track();
  std::set<std::string> models;
  int placed = 0;
  for (const Statue& s : t.statues) {
    if (!s.model) continue;
    ++placed;
    models.insert(s.model->name);
  }
  ASSERT_GT(placed, 0);
  for (const std::string& name : models) {
    std::string declaration = "#declare " + pov_identifier(name) + " = ";
    EXPECT_EQ(count_of(pov, declaration), 1) << name;
    EXPECT_LT(pov.find(declaration), statues) << name;
  }
  // Every mesh2 must pair with a vertex_vectors block ahead of the statues, so all meshes sit in
  // the model declarations.
  EXPECT_EQ(count_of(pov, "mesh2 {\n"), count_of(pov.substr(0, statues), "\tvertex_vectors {\n"));
  std::string statue_part = pov.substr(statues, billboards - statues);
  EXPECT_EQ(count_of(statue_part, "\tobject {\n"), placed);
  EXPECT_EQ(count_of(statue_part, "\t\tmatrix <"), placed);
  EXPECT_NE(statue_part.find("\t\t_haybale\n\t\ttexture { uv_mapping pigment { image_map { png "
                             "\"scenery/haybale.png\"} } scale <1,-1,1> }\n"),
            std::string::npos);

  int pictured = 0;
  // Only billboards whose texture has a name are counted, matching the objects the export writes.
  for (const Billboard& b : t.billboards) pictured += texture_name(b.texture) != nullptr;
  ASSERT_GT(pictured, 0);
  std::string billboard_part = pov.substr(billboards, ground - billboards);
  EXPECT_EQ(count_of(billboard_part, "object {\n\t"), pictured);
  EXPECT_NE(billboard_part.find("object {\n\t_tree_pine()\n\ttranslate <"), std::string::npos);

  const Terrain& g = terrain();
  char scale[160];
  std::snprintf(scale, sizeof scale,
                "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
                g.world_size, g.max_height - g.min_height, g.world_size, g.min_height);
  // The ground block must end exactly here: z is flipped back into 0..1, then stretched to the
  // world size and height range and lifted by the lowest height. With heights -5 to 20, the y
  // scale is 25 and the translate is -5.
  EXPECT_EQ(pov.substr(ground + ground_head.size()), scale);
  EXPECT_GT(g.max_height - g.min_height, 1);
  track_unload();
}

}  // namespace
