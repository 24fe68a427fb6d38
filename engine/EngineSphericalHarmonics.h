#pragma once
// Second-order spherical harmonics of the light probes: nine RGB
// coefficients L0..L8 of incoming radiance on the real basis
//   0.282095; -0.488603 y; 0.488603 z; -0.488603 x; 1.092548 xy;
//   -1.092548 yz; 0.315392 (3 z^2 - 1); -1.092548 xz; 0.546274 (x^2 - y^2)
// (each TVector3 holds R, G, B), turned into
// - the seven constants of Sloan's irradiance form, with which a shader gets
//   the light a white diffuse surface of normal n sends back (irradiance / pi):
//     per channel c: dot(A_c, (n, 1)) + dot(B_c, (xy, yz, zz, zx)) + C.c (x^2 - y^2);
// - one ambient colour plus one directional light (colour and unit direction
//   towards the light), for shaders that light models that way.
// Pure functions; safe on any thread.
#include "math/VectorMath.h"

// Constants in the order AR, AG, AB, BR, BG, BB, C (C's fourth component 1).
void SHToShaderConstants(const TVector3 (&Coefficients)[9], TVector4 (&Constants)[7]);

// The dominant direction from the linear band (luminance-weighted), the
// colour a directional light from there would need to give the
// coefficients' projection on it, and the ambient rest, both clamped at 0.
// A field without a linear band gives the zero direction.
void SHExtractDirectionalLight(const TVector3 (&Coefficients)[9], TVector3& AmbientColor, TVector3& DiffuseColor,
                               TVector3& Direction);
