// SPDX-License-Identifier: GPL-2.0-or-later
/** A picture file: its name and its bytes. Its signature (else its name's extension) picks the decoder. */
export interface PictureFile {
  name: string;
  bytes: Uint8Array;
}

/** The settings of a result, as `velorin-cli generate` takes them. */
export interface Settings {
  /** 180..1000, an odd value becomes even; default: from the visible picture (its width if it is more than 20 x 20 pixels), else 640. */
  width?: number;
  /** 20..800, likewise; default: from the visible picture, else 480. */
  height?: number;
  /** A width or height not given follows the visible picture's proportions within the ranges (as --keep-proportions); default false. */
  keepProportions?: boolean;
  /** Quality of the invisible picture, 2 (low) .. 25 (high); default 12. */
  quality?: number;
  /** Default 'png'. */
  format?: 'png' | 'jpeg' | 'mirage';
  /** Hide the invisible picture in grey; default false. */
  greyscale?: boolean;
  /** Tint the hidden picture with the visible one's colours; default true. */
  colored?: boolean;
}

export interface GenerateOptions extends Settings {
  visible: PictureFile;
  invisible: PictureFile;
}

export interface GenerateFromOptions extends Settings {
  visible: Picture;
  invisible: Picture;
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
  /** What the decoders reported on the way (the command line prints these to stderr); none for generateFrom. */
  warnings: string[];
}

/** A preview: RGBA pixels, top row first, as ImageData takes them. */
export interface Preview {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** A picture decoded once and kept by the engine that read it, until releasePicture(). */
export interface Picture {
  /** The name it was read under (as given). */
  readonly name: string;
  /** 'JPEG', 'PNG', ... (a name from PICTURE_FORMATS), by its signature, else its name; null when neither tells. */
  readonly format: string | null;
  readonly width: number;
  readonly height: number;
  /** Asked for with readPicture's `preview`; else null. */
  readonly preview: Preview | null;
  /** What the decoder reported while reading it. */
  readonly warnings: string[];
}

/** A kept picture's pixels on their way to another engine (the engine's own layout: 24 bits, rows bottom-up, padded to 4 bytes). */
export interface ExportedPicture {
  width: number;
  height: number;
  pixels: Uint8Array;
}

export interface DecodeResult {
  width: number;
  height: number;
  /** The picture as the generator reads it, 24 bits, as a PNG file. */
  png: Uint8Array;
  /** The format it was read as. */
  format: string | null;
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
  /** generate(), generateFrom(): the picture that could not be read or is no longer kept. */
  picture?: 'visible' | 'invisible';
}

export function generate(options: GenerateOptions): Promise<GenerateResult>;
/** generate() from pictures already read: the same files, without decoding them again. */
export function generateFrom(options: GenerateFromOptions): Promise<GenerateResult>;
/** What readPicture's `onPreview` hears as soon as the preview is there (the picture's whole size). */
export interface PreviewShown {
  readonly name: string;
  readonly format: string | null;
  readonly width: number;
  readonly height: number;
  readonly preview: Preview;
}

/**
 * Decodes a picture once and keeps it for generateFrom(); `preview`: the square (in pixels) a preview must fit;
 * `onPreview`: called with it as soon as it is made (a JPEG's before the whole decode).
 */
export function readPicture(
  picture: PictureFile,
  options?: { preview?: number; onPreview?: (shown: PreviewShown) => void },
): Promise<Picture>;
export function releasePicture(picture: Picture): Promise<void>;
/** A kept picture's pixels for importPicture() in another engine (transfer `pixels.buffer`); `release` lets it go here. */
export function exportPicture(picture: Picture, options?: { release?: boolean }): Promise<ExportedPicture>;
export function importPicture(exported: ExportedPicture, fields?: { name?: string; format?: string | null }): Promise<Picture>;
export function decode(picture: PictureFile): Promise<DecodeResult>;
/** A result picture (PNG or JPEG bytes, or {name, bytes}) as a view, PNG bytes. */
export function reveal(picture: Uint8Array | PictureFile, mode?: RevealMode, options?: RevealOptions): Promise<Uint8Array>;
/** A file as {name, bytes}: read from disk in Node (a path or file: URL), fetched in a browser (relative to the page). */
export function loadFile(address: string | URL): Promise<PictureFile>;

/** Optional: the engine's files as bytes or addresses (the engine also compiled), when they cannot be fetched beside this module. Starts a fresh engine. */
export function init(options?: {
  wasm?: Uint8Array | ArrayBuffer | string | URL | WebAssembly.Module;
  font?: Uint8Array | ArrayBuffer | string | URL;
}): Promise<void>;
/** The compiled engine, for init() in another worker. */
export function engineModule(): Promise<WebAssembly.Module>;

/** Grows the engine's memory to hold `bytes` more at once, ready for a picture to come; whether it could. */
export function reserveMemory(bytes: number): Promise<boolean>;

/** The formats this build reads: PICTURE_FORMATS, less AVIF in a build made without libavif (which refuses AVIF, saying so). */
export function readableFormats(): Promise<readonly PictureFormat[]>;

/** Diagnostics: bytes allocated in the engine now, the size of its memory, the pictures it keeps, files left behind by calls (0). */
export function engineMemory(): Promise<{ heapInUse: number; memoryBytes: number; keptPictures: number; leftoverFiles: number }>;

// What a page needs before the engine is loaded (also in ./settings.js, which loads no engine).

export interface PictureFormat {
  /** 'JPEG', 'PNG', 'GIF', 'TIFF', 'BMP', 'ICO', 'PCX', 'TGA', 'WebP', 'AVIF', 'HEIF' */
  readonly name: string;
  /** Lower case, no dot. */
  readonly extensions: readonly string[];
  readonly mimeTypes: readonly string[];
  /** Whether a file's first bytes are this format's; null for a format without a signature. */
  readonly sniff: ((bytes: Uint8Array) => boolean) | null;
}
/** Every format the engine reads. */
export const PICTURE_FORMATS: readonly PictureFormat[];
export const LIMITS: {
  readonly width: { readonly min: 180; readonly max: 1000 };
  readonly height: { readonly min: 20; readonly max: 800 };
  readonly quality: { readonly min: 2; readonly max: 25; readonly default: 12 };
};
export function formatOfName(name: string): PictureFormat | null;
export function formatOfBytes(bytes: Uint8Array): PictureFormat | null;
/** The format a file is read as, and the name the engine reads it under. */
export function pictureFormat(name: string, bytes: Uint8Array): { format: PictureFormat | null; readAs: string };
/** Every extension and MIME type of the formats (PICTURE_FORMATS unless given), for a file input's accept attribute. */
export function acceptList(formats?: readonly PictureFormat[]): string;
/** The size fields for a visible picture of this size, as generate() takes them (before making odd values even). */
export function sizeFields(
  pictureWidth: number,
  pictureHeight: number,
  given?: { width?: number | null; height?: number | null; keepProportions?: boolean },
): { width: number; height: number };
