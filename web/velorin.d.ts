// SPDX-License-Identifier: GPL-2.0-or-later
/** A picture file: its name (the extension picks the decoder) and its bytes. */
export interface PictureFile {
  name: string;
  bytes: Uint8Array;
}

export interface GenerateOptions {
  visible: PictureFile;
  invisible: PictureFile;
  /** 180..1000, an odd value becomes even; default: the visible picture's width if it is more than 20 x 20 pixels, else 640. */
  width?: number;
  /** 20..800, likewise; default: the visible picture's height, else 480. */
  height?: number;
  /** Quality of the invisible picture, 2 (low) .. 25 (high); default 12. */
  quality?: number;
  /** Default 'png'. */
  format?: 'png' | 'jpeg' | 'mirage';
  /** Hide the invisible picture in grey; default false. */
  greyscale?: boolean;
  /** Tint the hidden picture with the visible one's colours; default true. */
  colored?: boolean;
}

export interface WovenFiles {
  'invisible.png'?: Uint8Array;
  'invisible.jpg'?: Uint8Array;
  'demo.html'?: string;
  'reveal.html'?: string;
  'mirage.png'?: Uint8Array;
  'mirage.html'?: string;
}

export interface GenerateResult {
  /** invisible.png or invisible.jpg with demo.html and reveal.html; or mirage.png with mirage.html. */
  files: WovenFiles;
  /** The (even) size used. */
  width: number;
  height: number;
  /** What the decoders reported on the way (the command line prints these to stderr). */
  warnings: string[];
}

export interface DecodeResult {
  width: number;
  height: number;
  /** The picture as the generator reads it, 24 bits, as a PNG file. */
  png: Uint8Array;
}

export type RevealMode = 'hidden' | 'selected' | 'white' | 'black';

export interface RevealOptions {
  /** Selection colour for 'selected': 'RRGGBB', '#RRGGBB' or 0xRRGGBB; default navy (000080). */
  highlight?: string | number;
}

/** A failure as the desktop program reports it. */
export class VelorinError extends Error {
  /** The first line: "Unknown error !", the loader's message, ... */
  message: string;
  /** The second line: the underlying cause (what could not be done). */
  cause: string;
  warnings: string[];
}

export function generate(options: GenerateOptions): Promise<GenerateResult>;
export function decode(picture: PictureFile): Promise<DecodeResult>;
/** A result picture (PNG or JPEG bytes, or {name, bytes}) as a view, PNG bytes. */
export function reveal(picture: Uint8Array | PictureFile, mode?: RevealMode, options?: RevealOptions): Promise<Uint8Array>;

/** Optional: the engine's files as bytes or addresses, when they cannot be fetched beside this module. */
export function init(options?: { wasm?: Uint8Array | ArrayBuffer | string | URL; font?: Uint8Array | ArrayBuffer | string | URL }): Promise<void>;

/** Diagnostics: bytes allocated in the engine now, the size of its memory, files left behind by calls (0). */
export function engineMemory(): Promise<{ heapInUse: number; memoryBytes: number; leftoverFiles: number }>;
