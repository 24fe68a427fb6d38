// Material pass application: for the current batch, each pass of the
// current material sets its render state, shader, samplers and built-in
// uniform values through the state cache and draws the merged ranges. The
// light-grid and light-probe lighting of model instances is evaluated here,
// once per instance and draw loop, when the first uniform needing it is set.
#include <cmath>

#include "engine/EngineCore.h"
#include "engine/EngineLightGrid.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineSphericalHarmonics.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixShader.h"
#include "graphics/BrixTexture.h"
#include "graphics/BrixTextureCache.h"

namespace {

// Shader uniform types of sampler uniforms (2D, 3D, cube map).
bool IsSamplerType(uint8_t ShaderType) { return ShaderType >= 10 && ShaderType <= 12; }

// A missing texture gives handle 0, which binds nothing to the unit.
uint32_t HandleOf(const TTexture* Texture) { return Texture ? Texture->Handle : 0u; }

// Gives 0 for a buffer that is absent or not yet uploaded; otherwise gives its first colour
// texture.
uint32_t BufferTexture(const std::unique_ptr<TFrameBufferObject>& Buffer) {
  return Buffer && Buffer->IsUploaded() ? Buffer->ColorTextures[0] : 0u;
}

// A size below 1 on either axis gives (1,1) rather than dividing by zero; 1280 by 720 gives
// (1/1280, 1/720).
TVector2 Reciprocals(float x, float y) { return x < 1.0f || y < 1.0f ? TVector2{1, 1} : TVector2{1.0f / x, 1.0f / y}; }

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

const TMatrix4x4& TEngineRenderer::EvaluateMatrix(int32_t Code) {
  // Results are cached per slot until DrawBatch clears the flags. The shadow-map matrix shares
  // slot 0, and a code past the table gives the identity without caching.
  const size_t Slot = Code == mucShadowMapMatrix ? 0 : size_t(Code);
  if (Slot >= DerivedMatrices.size()) return Matrix4x4Identity;
  if (DerivedMatrixValid[Slot]) return DerivedMatrices[Slot];
  TMatrix4x4 Result = Matrix4x4Identity;
  if (Code == mucShadowMapMatrix) {
    Result = ShadowMapContext->ShadowMapMatrix;
  } else {
    // Codes come in groups of seven: group 0 is plain, group 1 inverse, group 2 transpose and
    // group 3 the inverse of the transpose. Code 23 gives Base 2 and Group 3, which is the inverse
    // of code 16, the transposed model-view.
    const int32_t Base = (Code - 1) % 7 + 1, Group = (Code - 1) / 7;
    switch (Group) {
      case 0:
        switch (Base) {
          case mucModelMatrix: Result = ModelMatrix; break;
          case mucModelViewMatrix: Result = Matrix4x4Multiply(ModelMatrix, ViewMatrix); break;
          case mucModelViewProjectionMatrix:
            // The recursive call reuses the cached model-view when a pass has already asked for
            // it.
            Result = Matrix4x4Multiply(EvaluateMatrix(mucModelViewMatrix), ProjectionMatrix);
            break;
          case mucModelProjectionMatrix: Result = Matrix4x4Multiply(ModelMatrix, ProjectionMatrix); break;
          case mucViewMatrix: Result = ViewMatrix; break;
          case mucViewProjectionMatrix: Result = Matrix4x4Multiply(ViewMatrix, ProjectionMatrix); break;
          default: Result = ProjectionMatrix; break;
        }
        break;
      case 1: Result = Matrix4x4InverseOrCopy(EvaluateMatrix(Base)); break;
      case 2: Result = Matrix4x4Transpose(EvaluateMatrix(Base)); break;
      default: Result = Matrix4x4InverseOrCopy(EvaluateMatrix(Base + 14)); break;
    }
  }
  DerivedMatrices[Slot] = Result;
  DerivedMatrixValid[Slot] = true;
  return DerivedMatrices[Slot];
}

// ---------------------------------------------------------------------------
// Lighting of model instances

void TEngineRenderer::EvaluateLightGrid() {
  // Runs at most once while the dirty flag is set. It samples at the renderer's LightPosition, not
  // at the shadow context's light. An empty grid passes a null pointer with a count of 0.
  if (!LightGridDirty) return;
  LightGridDirty = false;
  const TEngineTrackMap& Track = *Engine->TrackMap;
  const TEngineLightGridSample Sample = EngineSampleLightGrid(
      Track.LightGridPoints.empty() ? nullptr : Track.LightGridPoints[0].Bytes, int32_t(Track.LightGridPoints.size()),
      Track.LightGridSizeX, Track.LightGridSizeY, Track.LightGridSizeZ, Track.LightGridSnappedOrigin,
      Track.LightGridInverseCellSize, LightPosition);
  LightGridAmbientColor = Sample.AmbientColor;
  LightGridDiffuseColor = Sample.DiffuseColor;
  LightGridDiffuseDirection = Sample.DiffuseDirection;
}

void TEngineRenderer::EvaluateLightProbes() {
  if (!LightProbeDirty) return;
  LightProbeDirty = false;
  TEngineTrackMap& Track = *Engine->TrackMap;
  // The instance's cached cell seeds the search, and the cell found is written back so the next
  // lookup can start from it.
  int32_t Cached = LightProbeCacheCell ? *LightProbeCacheCell : -1;
  TVector4 Weights{};
  // Where no cell holds the point the previous instance's lighting stays.
  if (!Track.GetLightProbeWeights(LightPosition, Cached, Weights)) return;
  if (LightProbeCacheCell) *LightProbeCacheCell = Cached;
  // A found cell outside the table leaves the previous lighting in place, just as a miss does.
  if (Cached < 0 || size_t(Cached) >= Track.LightProbeTetrahedrons.size()) return;
  const TEngineTrackMapLightProbeTetrahedron& Cell = Track.LightProbeTetrahedrons[size_t(Cached)];
  // A cell outside the probe hull blends the three probes of its face.
  const int32_t Corners = Cell.Indices[3] < 0 ? 3 : 4;
  const float W[4] = {Weights.X, Weights.Y, Weights.Z, Weights.W};
  // Cells from a file may be degenerate: weights that are not numbers would
  // only give lighting that is not one either.
  for (int32_t i = 0; i < Corners; ++i)
    if (!std::isfinite(W[i])) return;
  // Each of the nine coefficients sums over the corners, L[k] = Σ W[i]·C[probe i][k].
  TVector3 L[9] = {};
  for (int32_t i = 0; i < Corners; ++i) {
    const int32_t Probe = Cell.Indices[i];
    // A bad probe index returns before anything is written, so no partial sum reaches the outputs.
    if (Probe < 0 || size_t(Probe) >= Track.LightProbePoints.size()) return;
    for (int32_t k = 0; k < 9; ++k)
      L[k] = Vector3Add(L[k], Vector3Scale(Track.LightProbePoints[size_t(Probe)].Coefficients[k], W[i]));
  }
  SHToShaderConstants(L, SphericalHarmonics);
  // Overwrites the same ambient, diffuse and direction values the light grid fills, so whichever
  // of the two runs last supplies them.
  SHExtractDirectionalLight(L, LightGridAmbientColor, LightGridDiffuseColor, LightGridDiffuseDirection);
}

// ---------------------------------------------------------------------------
// Passes

namespace {

// Sends up to four float components as the uniform's declared type wants
// them (an int uniform gets the first component truncated); matrices and
// other types are not sent this way.
void SendComponents(TEngineRendererState& State, const TEngineMaterialPassUniform& Uniform, float x, float y = 0,
                    float z = 0, float w = 0) {
  const int32_t Location = Uniform.ShaderUniform->Location;
  switch (Uniform.DataType) {
    case mudtInt: State.SetUniformInt(Location, int32_t(x)); break;
    case mudtFloat: State.SetUniformFloat(Location, x); break;
    case mudtVec2: State.SetUniformVector2(Location, {x, y}); break;
    case mudtVec3: State.SetUniformVector3(Location, {x, y, z}); break;
    case mudtVec4: State.SetUniformVector4(Location, {x, y, z, w}); break;
    default: break;
  }
}

// Only mat3 and mat4 uniforms are sent; any other declared type is ignored.
void SendMatrix(TEngineRendererState& State, const TEngineMaterialPassUniform& Uniform, const TMatrix4x4& Matrix) {
  const int32_t Location = Uniform.ShaderUniform->Location;
  if (Uniform.DataType == mudtMat3)
    State.SetUniformMatrix3(Location, Matrix3x3FromMatrix4x4(Matrix));
  else if (Uniform.DataType == mudtMat4)
    State.SetUniformMatrix4(Location, Matrix);
}

}  // namespace

// Draws the current batch once per pass whose shader is uploaded. The derived-matrix cache is
// cleared first because the model and view matrices may differ from the last batch.
void TEngineRenderer::DrawBatch() {
  if (!CurrentMaterial) return;
  DerivedMatrixValid.fill(false);
  TEngineTrackMap& Track = *Engine->TrackMap;
  TEngineRendererState& S = *State;
  for (const auto& PassOwner : CurrentMaterial->Passes) {
    const TEngineMaterialPass& Pass = *PassOwner;
    // A shader that did not load or did not upload has no program to use.
    if (!Pass.Shader || !Pass.Shader->Uploaded) continue;

    const TEngineMaterialPassRenderState& RS = Pass.RenderState;
    // Each state is either set or disabled explicitly, so no setting leaks from the previous pass
    // or batch.
    if (RS.CullFace) {
      S.Enable(GL_CULL_FACE);
      S.SetCullFace(RS.CullFaceMode);
    } else {
      S.Disable(GL_CULL_FACE);
    }
    S.SetColorMask(RS.ColorRedWrite, RS.ColorGreenWrite, RS.ColorBlueWrite, RS.ColorAlphaWrite);
    S.SetDepthMask(RS.DepthWrite);
    if (RS.DepthTest) {
      S.Enable(GL_DEPTH_TEST);
      S.SetDepthFunc(RS.DepthFunction);
    } else {
      S.Disable(GL_DEPTH_TEST);
    }
    if (RS.Blend) {
      S.Enable(GL_BLEND);
      S.SetBlendEquation(RS.BlendEquation);
      S.SetBlendFunc(RS.SrcBlend, RS.DstBlend);
    } else {
      S.Disable(GL_BLEND);
    }
    if (RS.PolygonOffset) {
      S.Enable(GL_POLYGON_OFFSET_FILL);
      S.SetPolygonOffset(RS.PolygonOffsetFactor, RS.PolygonOffsetUnits);
    } else {
      S.Disable(GL_POLYGON_OFFSET_FILL);
    }
    // The shader is bound before samplers and uniforms are set, because OpenGL uniform calls act
    // on the bound program.
    S.BindShader(Pass.Shader);

    // Samplers: sampler j on texture unit j.
    for (int32_t j = 0; j < Pass.Samplers.Count() && j < TEngineRendererState::TextureUnits; ++j) {
      const TEngineMaterialPassSampler& Sampler = *Pass.Samplers[j];
      if (!Sampler.ShaderUniform) continue;
      // A sampler uniform is pointed at unit j only when it is declared with a sampler type.
      if (IsSamplerType(Sampler.ShaderUniform->DataType)) S.SetUniformInt(Sampler.ShaderUniform->Location, j);
      uint32_t Target;
      switch (Sampler.SamplerType) {
        case mst2D: Target = GL_TEXTURE_2D; break;
        case mst3D: Target = GL_TEXTURE_3D; break;
        case mstCubeMap: Target = GL_TEXTURE_CUBE_MAP; break;
        // An unknown sampler type skips the unit entirely, leaving whatever it held.
        default: continue;
      }
      const bool Is2D = Sampler.SamplerType == mst2D;
      bool Bind = true;
      uint32_t Texture = 0;
      switch (Sampler.Source) {
        case mssLightMap:
        case mssDeluxeMap:
          // Light and deluxe maps bind only for 2D samplers with a valid light-map index;
          // otherwise handle 0 is bound.
          if (Is2D && CurrentLightMapIndex >= 0 && size_t(CurrentLightMapIndex) < Track.LightMaps.size()) {
            const TEngineTrackMapLightMap& Map = Track.LightMaps[size_t(CurrentLightMapIndex)];
            Texture = HandleOf(Sampler.Source == mssLightMap ? Map.LightMapTexture.get() : Map.DeluxeMapTexture.get());
          }
          break;
        case mssLightGrid:
          if (Sampler.SamplerType == mst3D) Texture = HandleOf(Track.LightGridTexture.get());
          break;
        case mssAnimation: {
          const size_t n = Sampler.Textures.size();
          // The frame is floor(|time·fps|) wrapped by the texture count: 2.5 s at 4 fps with 3
          // textures gives frame 10, index 1. A non-finite frame binds 0.
          const double Frame = std::floor(std::fabs(Engine->GameTime * Sampler.FramesPerSecond));
          if (n > 0 && std::isfinite(Frame)) Texture = HandleOf(Sampler.Textures[size_t(std::fmod(Frame, double(n)))]);
          break;
        }
        case mssShadowMap:
          if (Is2D) Texture = BufferTexture(ShadowMapBuffer);
          break;
        case mssDepthBuffer:
        case mssWhiteBuffer:
        case mssWorldBuffer:
        case mssGlowBuffer:
        case mssAntialiasedBuffer:
        case mssDepthOfFieldBuffer: {
          // The render targets exist as 2D textures only.
          Bind = Is2D;
          // A non-2D sampler on a render target leaves the unit untouched rather than binding 0.
          if (!Bind) break;
          const std::unique_ptr<TFrameBufferObject>* Buffer = nullptr;
          switch (Sampler.Source) {
            case mssDepthBuffer: Buffer = &DepthBuffer; break;
            case mssWhiteBuffer: Buffer = &WhiteBuffer; break;
            case mssWorldBuffer: Buffer = &SceneBuffer; break;
            // Glow pass 1 reads the second glow buffer; every other pass reads the first.
            case mssGlowBuffer: Buffer = &GlowBuffers[GlowPass == 1 ? 1 : 0]; break;
            case mssAntialiasedBuffer: Buffer = &AntialiasedBuffer; break;
            default:
              // A negative depth-of-field pass reads the scene buffer, pass 1 reads the second
              // buffer and any other pass reads the first.
              Buffer = DepthOfFieldPass < 0 ? &SceneBuffer : &DepthOfFieldBuffers[DepthOfFieldPass == 1 ? 1 : 0];
              break;
          }
          Texture = BufferTexture(*Buffer);
          break;
        }
        default:
          // A file (or no source at all): the first image, or nothing, so
          // that a surface without its image reads black rather than
          // whatever the unit held.
          Texture = Sampler.Textures.empty() ? 0u : HandleOf(Sampler.Textures[0]);
          break;
      }
      if (Bind) S.BindTexture(GL_TEXTURE0 + uint32_t(j), Texture, Target);
    }

    // Built-in uniform values.
    for (const auto& UniformOwner : Pass.Uniforms.Items) {
      const TEngineMaterialPassUniform& U = *UniformOwner;
      // Literal uniforms and those without a shader uniform are not set here.
      if (!U.ShaderUniform || U.Code == mucLiteral) continue;
      const int32_t Code = U.Code;
      // Codes up to 28, plus the shadow-map matrix, are the matrix codes that EvaluateMatrix
      // decodes.
      if (Code <= 28 || Code == mucShadowMapMatrix) {
        SendMatrix(S, U, EvaluateMatrix(Code));
        continue;
      }
      switch (Code) {
        case mucLightGridAmbientColor:
        case mucLightGridDiffuseColor:
        case mucLightGridDiffuseDirection: {
          // The light grid is evaluated only when a pass first needs one of these values.
          EvaluateLightGrid();
          const TVector3& v = Code == mucLightGridAmbientColor   ? LightGridAmbientColor
                              : Code == mucLightGridDiffuseColor ? LightGridDiffuseColor
                                                                 : LightGridDiffuseDirection;
          SendComponents(S, U, v.X, v.Y, v.Z, 0.0f);
          break;
        }
        case mucLightGridScale: SendComponents(S, U, Track.LightGridScale.X, Track.LightGridScale.Y, Track.LightGridScale.Z); break;
        case mucLightGridOffset:
          SendComponents(S, U, Track.LightGridOffset.X, Track.LightGridOffset.Y, Track.LightGridOffset.Z);
          break;
        case mucGameTime: SendComponents(S, U, float(Engine->GameTime)); break;
        case mucColor: SendComponents(S, U, Color.X, Color.Y, Color.Z, Color.W); break;
        case mucSunPosition: SendComponents(S, U, Track.SunPosition.X, Track.SunPosition.Y, Track.SunPosition.Z); break;
        case mucRatio: SendComponents(S, U, Ratio.X, Ratio.Y); break;
        case mucClipPlaneNear: SendComponents(S, U, ClipPlaneNear); break;
        case mucClipPlaneFar: SendComponents(S, U, ClipPlaneFar); break;
        case mucClipPlaneConstants:
          // Sends n·f, f−n and f; with near 0.1 and far 400 that is 40, 399.9 and 400.
          SendComponents(S, U, ClipPlaneNear * ClipPlaneFar, ClipPlaneFar - ClipPlaneNear, ClipPlaneFar);
          break;
        case mucLightPosition: {
          // Uses the shadow context's light position, not the renderer's LightPosition used for
          // grid sampling.
          const TVector3& p = ShadowMapContext->LightPosition;
          SendComponents(S, U, p.X, p.Y, p.Z);
          break;
        }
        // Twice the track radius is the full depth span the sun's camera covers.
        case mucShadowMapDepth: SendComponents(S, U, 2.0f * Track.BoundingSphere.Radius); break;
        case mucShadowMapInverseDepth: {
          // The divisor is what must not be zero.
          const float Depth = 2.0f * Track.BoundingSphere.Radius;
          SendComponents(S, U, std::fabs(double(Depth)) > 1e-12 ? 1.0f / Depth : 1.0f);
          break;
        }
        case mucShadowMapSplitDepths: {
          const float* s = ShadowMapSplitDepths;
          SendComponents(S, U, s[0], s[1], s[2], s[3]);
          break;
        }
        case mucShadowMapInverseSplitDepths: {
          float r[4];
          // A zero split depth gives 0 instead of an infinite reciprocal.
          for (int32_t i = 0; i < 4; ++i) r[i] = ShadowMapSplitDepths[i] != 0.0f ? 1.0f / ShadowMapSplitDepths[i] : 0.0f;
          SendComponents(S, U, r[0], r[1], r[2], r[3]);
          break;
        }
        case mucShadowMapScale: SendComponents(S, U, float(ShadowMapWidth), float(ShadowMapHeight)); break;
        case mucShadowMapInverseScale: {
          const TVector2 r = Reciprocals(float(ShadowMapWidth), float(ShadowMapHeight));
          SendComponents(S, U, r.X, r.Y);
          break;
        }
        case mucShadowMapMatrices:
          // All cascade matrices are sent as one array, and only to a mat4 uniform.
          if (U.DataType == mudtMat4) S.SetUniformMatrices4(U.ShaderUniform->Location, ShadowMapMatrices);
          break;
        case mucDepthOfFieldBufferSize:
          SendComponents(S, U, float(DepthOfFieldBufferWidth), float(DepthOfFieldBufferHeight));
          break;
        case mucDepthOfFieldBufferInvSize: {
          const TVector2 r = Reciprocals(float(DepthOfFieldBufferWidth), float(DepthOfFieldBufferHeight));
          SendComponents(S, U, r.X, r.Y);
          break;
        }
        case mucDepthOfFieldBlurRadius:
          if (U.DataType == mudtInt) S.SetUniformInt(U.ShaderUniform->Location, DepthOfFieldBlurRadius);
          break;
        case mucDepthOfFieldBlurXYScale:
          // Pass 0 blurs along x with (1,0) and later passes along y with (0,1).
          SendComponents(S, U, DepthOfFieldPass > 0 ? 0.0f : 1.0f, DepthOfFieldPass > 0 ? 1.0f : 0.0f);
          break;
        case mucDepthOfFieldBlurScale: SendComponents(S, U, DepthOfFieldBlurScale); break;
        case mucDepthOfFieldBlurStrength: SendComponents(S, U, DepthOfFieldBlurStrength); break;
        case mucGlowBufferSize: SendComponents(S, U, float(GlowBufferWidth), float(GlowBufferHeight)); break;
        case mucGlowBufferInvSize: {
          const TVector2 r = Reciprocals(float(GlowBufferWidth), float(GlowBufferHeight));
          SendComponents(S, U, r.X, r.Y);
          break;
        }
        case mucGlowBlurRadius:
          if (U.DataType == mudtInt) S.SetUniformInt(U.ShaderUniform->Location, GlowBlurRadius);
          break;
        // Glow pass 0 gets (1,0); any other pass gets (0,1).
        case mucGlowBlurXYScale: SendComponents(S, U, GlowPass != 0 ? 0.0f : 1.0f, GlowPass != 0 ? 1.0f : 0.0f); break;
        case mucGlowBlurScale: SendComponents(S, U, GlowBlurScale); break;
        case mucGlowBlurStrength: SendComponents(S, U, GlowBlurStrength); break;
        case mucScreenSize: SendComponents(S, U, float(Width), float(Height)); break;
        case mucScreenInvSize: {
          const TVector2 r = Reciprocals(float(Width), float(Height));
          SendComponents(S, U, r.X, r.Y);
          break;
        }
        default:
          // The spherical-harmonic codes are contiguous, so the code's offset from the first one
          // indexes SphericalHarmonics.
          if (Code >= mucSphericalHarmonicsAR && Code <= mucSphericalHarmonicsC) {
            EvaluateLightProbes();
            const TVector4& v = SphericalHarmonics[Code - mucSphericalHarmonicsAR];
            SendComponents(S, U, v.X, v.Y, v.Z, v.W);
          }
          break;
      }
    }
    // Leaves unit 0 active after the sampler loop may have selected others.
    S.SelectTextureUnit(GL_TEXTURE0);
    // Draws the batch's ranges from DrawRangeList once for this pass.
    DrawRanges();
  }
}
