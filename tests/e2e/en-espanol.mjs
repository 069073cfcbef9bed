// What the interface language leaves in Spanish, in the words of the note
// under Ajustes › Idioma de la app ('ajustes.que-cambia-el-idioma'): each
// entry quotes the note in the three languages (the scenario checks the
// catalogues still say it) and names the parts of a page that hold such
// texts. A Spanish text outside all of them is one the note does not admit.

const id = (t) => `[data-testid="${t}"]`;

export const ADMITIDOS = [
  {
    nota: {
      es: 'las otras notas, estados y avisos que escribe la app, el título y la frase de sus demás confirmaciones',
      en: 'the other notes, states and messages the app writes, the title and sentence of its other confirmations',
      'pt-BR': 'as outras notas, estados e avisos que o app escreve, o título e a frase das suas outras confirmações',
    },
    // The recording pill's clock line and the start page's week are states.
    partes: ['.note', '.status', '[role="status"]', '[role="alert"]', 'dialog[data-testid="confirmar"]', id('estado-linea'),
      id('detalle'), id('row-state'), id('item-locked'), id('continuar-ventana'), id('semana'), id('archivo-estado'),
      id('mic-permission-text'), id('accessibility-text')],
  },
  {
    nota: {
      es: 'lo que escribe en una reunión (su título, los nombres «Tú» y «Ellos» y lo que se dijo)',
      en: 'what it writes into a meeting (its title, the names “Tú” and “Ellos” and what was said)',
      'pt-BR': 'o que ele escreve numa reunião (seu título, os nomes “Tú” e “Ellos” e o que foi dito)',
    },
    partes: [id('titulo'), '.item-title', id('turno-hablante'), id('turno-texto'), id('turno-original'), id('hablante-nombre'),
      id('cola-nombre'), '.cita'],
  },
  {
    nota: { es: 'los nombres de los idiomas', en: 'the names of languages', 'pt-BR': 'os nomes dos idiomas' },
    partes: [`${id('ui-language')} option`, id('recording-languages'), id('idiomas'), id('retranscribir-idiomas'),
      id('folder-context-languages')],
  },
  {
    nota: {
      es: 'las fechas y los datos de cada grabación',
      en: 'the dates and details of each recording',
      'pt-BR': 'as datas e os dados de cada gravação',
    },
    partes: ['.item-meta', id('meta')],
  },
  {
    nota: {
      es: 'el texto del resumen, las preguntas, el correo y el pulido de una reunión',
      en: "the text of a meeting's summary, its questions, email and polish",
      'pt-BR': 'o texto do resumo, as perguntas, o e-mail e o polimento de uma reunião',
    },
    partes: [id('resumen-contenido'), id('ask-meeting'), id('follow-up'), id('pulido')],
  },
  {
    nota: { es: 'los documentos que exportas', en: 'the documents you export', 'pt-BR': 'os documentos que você exporta' },
    // What «Ver como» shows is the document as it is saved.
    partes: [id('exportar-vista')],
  },
  {
    nota: {
      es: 'el panel del contexto de una carpeta',
      en: "the panel of a folder's context",
      'pt-BR': 'o painel do contexto de uma pasta',
    },
    partes: [id('folder-context')],
  },
  {
    nota: {
      es: 'los textos para avisar que editas en Ajustes',
      en: 'the notice texts you edit in Settings',
      'pt-BR': 'os textos de aviso que você edita em Ajustes',
    },
    partes: ['textarea'],
  },
  {
    nota: {
      es: 'Tus carpetas y etiquetas guardan el nombre que les diste',
      en: 'Your folders and tags keep the names you gave them',
      'pt-BR': 'Suas pastas e etiquetas mantêm o nome que você lhes deu',
    },
    // The scenario's own names.
    partes: [],
    nombres: true,
  },
  {
    nota: {
      es: 'lo demás de los diálogos de archivos sigue el idioma de tu escritorio',
      en: "the rest of the file dialogs follows your desktop's language",
      'pt-BR': 'o resto das caixas de diálogo de arquivos segue o idioma do seu desktop',
    },
    // What a file dialog shows beyond its title, filter and buttons.
    partes: [],
    escritorio: true,
  },
];

// What a dictation did (pasted, left on the clipboard, kept in its window)
// is read in every language, although the windows show it where they show
// their states: the note admits none of it.
export const NUNCA_ADMITIDOS = [id('dictado-texto'), id('hud-fin')];

// Texts every language writes alike, as the catalogues hold them: the
// Spanish text of each key whose text in `otro` is the same, as a pattern
// whose placeholders match anything.
export function igualesEnLosCatalogos(es, otro) {
  const escapar = (x) => x.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
  return Object.keys(es).filter((k) => otro[k] === es[k])
    .map((k) => new RegExp(`^${escapar(String(es[k]).trim()).replace(/\{\w+\}/g, '.+')}$`));
}
