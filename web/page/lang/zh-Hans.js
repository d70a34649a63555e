// SPDX-License-Identifier: GPL-2.0-or-later
// The page's own words in Simplified Chinese (the keys are en.js's). One
// word for each thing throughout: 可见图片 (the visible picture), 隐藏图片
// (the hidden picture), 幻影坦克 (a mirage, the name these pictures go by in
// Chinese chat groups), 揭秘网页 (the reveal page).
(globalThis.VELORIN_LANGUAGES ||= []).push({
  tag: 'zh-Hans',
  name: '简体中文',
  // Chinese as written in mainland China, Singapore and Malaysia.
  browser: /^zh(-(cn|sg|my|hans)(-.*)?)?$/i,
  words: {
    'title': 'Velorin：把一张图片藏进另一张图片',
    'language': '语言',
    'lead': '把一张图片藏进另一张图片里。生成的图片看上去和第一张一样，只有在浏览器里选中它，或在随附的网页上点按它，' +
      '才会露出藏在里面的图片。',
    'private.strong': '图片始终留在你的设备上。',
    'private.rest': '所有处理都在本页面内完成，不会上传到任何地方。',
    'example': '试试示例',
    'example.note': '用两张示例图片演示：一张藏进另一张。',
    'example.busy': '正在生成示例…',
    'example.failed': '示例生成失败。',
    'example.shown': '示例就在下方：风景图里藏着一张笑脸。点按或点击图片即可切换。',
    'update.ready': 'Velorin 有新版本了。',
    'update.reload': '重新加载',

    'pictures': '图片',
    'visible.title': '可见图片',
    'visible.hint': '大家一眼看到的图片。',
    'invisible.title': '隐藏图片',
    'invisible.hint': '选中或点按后才会显现。',
    'picker.pointer': '点击选择图片，也可以拖放或粘贴到这里',
    'picker.touch': '点按选择图片',
    'formats': 'Velorin 支持 {formats} 格式。',
    'reading': '正在读取 {name}…',
    'picture.size': '{name}：{format}，{width} × {height} 像素',
    'picture.sizeNoFormat': '{name}：{width} × {height} 像素',
    'picture.preview': '{name} 的预览',
    'choose.visible': '请先选择可见图片。',
    'choose.invisible': '请先选择隐藏图片。',

    'settings': '设置',
    'size': '生成图片的尺寸（像素）',
    'width': '宽度',
    'height': '高度',
    'keepProportions': '保持比例',
    'size.hint': '宽度 180–1000，高度 20–800；奇数自动调为偶数。',
    'quality': '隐藏图片的清晰度',
    'quality.label': '隐藏图片的清晰度，从低到高',
    'quality.low': '低',
    'quality.high': '高',
    'quality.hint': '越高，隐藏图片越清楚，但也越容易被人看出来。',
    'format': '格式',
    'format.mirage': '幻影坦克',
    'format.mirage.hint': '幻影坦克是一张透明 PNG：白色背景下显示可见图片，黑色背景下（比如聊天软件的深色模式）显示隐藏图片。',
    'colours': '颜色',
    'colored': '彩色',
    'colored.hint': '隐藏图片沿用可见图片的颜色。',
    'greyscale': '灰度',
    'greyscale.hint': '把隐藏图片变成黑白灰度。',

    'run': '生成图片',
    'generate': '生成',
    'live.hint': '两张图片都选好后，每次调整设置，结果都会自动更新。',
    'waiting': '正在等待图片读取完成…',
    'making': '正在生成…',
    'done': '完成：{width} × {height} 像素。',
    'engine.stopped': '图片引擎意外停止，正在重新读取图片。',
    'error.notAResult': '引擎没有返回预期的文件。',
    'error.notOneFile': '无法把揭秘网页合成为单个文件。',

    'result': '结果',
    'result.frame': '生成的图片及揭秘效果',
    'result.stale': '已过期：新结果马上就好。',
    'result.weave.pointer': '{width} × {height} 像素。点击图片即可看到隐藏图片；也可以点击图片旁边的空白处，再按 CTRL+A（全选）。',
    'result.weave.touch': '{width} × {height} 像素。点按图片即可看到隐藏图片。',
    'result.mirage.pointer': '{width} × {height} 像素。点击图片，看看它在黑色背景（聊天软件的深色模式）下的样子；' +
      '也可以点击图片旁边的空白处，再按 CTRL+A（全选）。',
    'result.mirage.touch': '{width} × {height} 像素。点按图片，看看它在黑色背景（聊天软件的深色模式）下的样子。',
    'download.picture': '下载图片',
    'download.weave': '下载揭秘网页',
    'download.mirage': '下载幻影坦克网页',
    'download.weave.hint': '揭秘网页里已经包含这张图片，只需发送这一个文件。对方打开后，点按图片或按 CTRL+A 就能看到隐藏图片。',
    'download.mirage.hint': '幻影坦克网页里已经包含这张图片，只需发送这一个文件。对方打开后，点按图片或按 CTRL+A ' +
      '就能看到它在黑色背景下的样子。',
    'share': '分享',
    'share.title': '这张图片里藏着另一张图片',
    'share.text': '打开随图片一起发来的网页，点按图片，看看里面藏着什么。',
    'share.failed': '无法分享结果。',
    'share.missing': '没有收到分享的图片，请在这里重新选择。',

    'footer': '如需批量处理、在脚本里调用，或者图片太大、浏览器处理不了，请使用命令行程序 {cli}，它生成的文件完全相同。',
    'start.failed': '页面无法启动。',
    'start.fromFile': '页面无法启动。以本地文件方式打开时，部分浏览器（Chromium、Chrome、Edge）会拒绝运行它。\n' +
      '请改为打开同一文件夹里的 velorin.html：它把整个页面合成了一个文件，可以直接从本地打开。也可以为这个文件夹' +
      '启动一个本地服务器，例如在文件夹里运行“python3 -m http.server --bind 127.0.0.1”，然后打开 ' +
      'http://127.0.0.1:8000/ ；或者改用 Firefox 打开这个文件。',
  },
});
