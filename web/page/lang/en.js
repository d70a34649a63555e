// SPDX-License-Identifier: GPL-2.0-or-later
// The page's own words in English. A classic script, so that it is there
// before the page's modules run (and when a browser refuses them). Keys are
// shared by every language; {name} marks a value filled in, a list value is
// written as the language lists things.
(globalThis.VELORIN_LANGUAGES ||= []).push({
  tag: 'en',
  name: 'English',
  // The browser languages this catalogue is chosen for.
  browser: /^en(-.*)?$/i,
  words: {
    'title': 'Velorin: hide a picture inside another',
    'language': 'Language',
    'lead': 'Hide one picture inside another. The result looks like the first picture until someone selects it in ' +
      'a browser or taps it on the page that comes with it.',
    'private.strong': 'Your pictures never leave this device.',
    'private.rest': 'Everything runs inside this page; nothing is uploaded anywhere.',
    'example': 'Try an example',
    'example.note': 'Two sample pictures, hidden one in the other.',
    'example.busy': 'Making the example...',
    'example.failed': 'The example could not be made.',
    'example.shown': 'The example is below: the landscape hides a smiling face. Tap or click the picture to switch.',
    'update.ready': 'A new version of Velorin is ready.',
    'update.reload': 'Reload',

    'pictures': 'Pictures',
    'visible.title': 'Visible picture',
    'visible.hint': 'What everyone sees.',
    'invisible.title': 'Hidden picture',
    'invisible.hint': 'What selecting or tapping shows.',
    'picker.pointer': 'Click to choose a picture, or drop or paste one here',
    'picker.touch': 'Tap to choose a picture',
    'formats': 'Velorin reads {formats}.',
    'reading': 'Reading {name}...',
    'picture.size': '{name}: {format}, {width} × {height} pixels',
    'picture.sizeNoFormat': '{name}: {width} × {height} pixels',
    'picture.preview': 'Preview of {name}',
    'choose.visible': 'Choose the visible picture first.',
    'choose.invisible': 'Choose the hidden picture first.',

    'settings': 'Settings',
    'size': 'Size of the result, in pixels',
    'width': 'Width',
    'height': 'Height',
    'keepProportions': 'Keep proportions',
    'size.hint': 'Width 180 to 1000, height 20 to 800; an odd number becomes even.',
    'quality': 'Quality of the hidden picture',
    'quality.label': 'Quality of the hidden picture, from low to high',
    'quality.low': 'Low',
    'quality.high': 'High',
    'quality.hint': 'Higher shows the hidden picture more clearly and gives it away more easily.',
    'format': 'Format',
    'format.mirage': 'Mirage',
    'format.mirage.hint': 'A mirage is one transparent PNG: the visible picture on white, the hidden one on black ' +
      '(a chat\'s dark theme, say).',
    'colours': 'Colours',
    'colored': 'Coloured',
    'colored.hint': 'The hidden picture follows the visible picture\'s colours.',
    'greyscale': 'Greyscale',
    'greyscale.hint': 'Turns the hidden picture grey.',

    'run': 'Make the picture',
    'generate': 'Generate',
    'live.hint': 'Once both pictures are chosen, the result follows every change of a setting.',
    'waiting': 'Waiting for the pictures to be read...',
    'making': 'Making the result...',
    'done': 'Done: {width} × {height} pixels.',
    'engine.stopped': 'The picture engine stopped; the pictures are being read again.',
    'error.notAResult': 'The engine did not return the expected files.',
    'error.notOneFile': 'The reveal page could not be made into one file.',

    'result': 'Result',
    'result.frame': 'The result with its reveal',
    'result.stale': 'Out of date: the new result is on its way.',
    'result.weave.pointer': '{width} × {height} pixels. Click the picture to see the hidden one, or click beside it ' +
      'and press CTRL+A (select all).',
    'result.weave.touch': '{width} × {height} pixels. Tap the picture to see the hidden one.',
    'result.mirage.pointer': '{width} × {height} pixels. Click the picture to see it on black (a dark chat theme), ' +
      'or click beside it and press CTRL+A (select all).',
    'result.mirage.touch': '{width} × {height} pixels. Tap the picture to see it on black (a dark chat theme).',
    'download.picture': 'Download the picture',
    'download.weave': 'Download the reveal page',
    'download.mirage': 'Download the mirage page',
    'download.weave.hint': 'The reveal page holds the picture itself: it is one file to send, and whoever opens it ' +
      'taps the picture or presses CTRL+A to see the hidden one.',
    'download.mirage.hint': 'The mirage page holds the picture itself: it is one file to send, and whoever opens it ' +
      'taps the picture or presses CTRL+A to see it on black.',
    'share': 'Share',
    'share.title': 'A picture with another one hidden in it',
    'share.text': 'Open the page that comes with the picture and tap the picture to see what is hidden in it.',
    'share.failed': 'The result could not be shared.',
    'share.missing': 'The shared picture did not arrive. Choose it here instead.',

    'footer': 'For batches and scripts, or pictures too large for a browser, use the command line program {cli}: ' +
      'it makes exactly the same files.',
    'start.failed': 'This page could not start.',
    'start.fromFile': 'This page could not start. Opened from a file, some browsers (Chromium, Chrome, Edge) ' +
      'refuse to run it.\nOpen velorin.html beside it instead: the same page in one file, which works from disk. ' +
      'Or serve this folder, for example with "python3 -m http.server --bind 127.0.0.1" in it, and open ' +
      'http://127.0.0.1:8000/ , or open this file in Firefox.',
  },
});
