// The research topics one can subscribe to, by category, with the keywords sent to the digest service.

export type Topic = { name: string; keywords_en: string[]; keywords_zh: string[] }

export const TOPIC_CATEGORIES: { category: string; topics: Topic[] }[] = [
  {
    category: "宏观经济学",
    topics: [
      { name: "经济增长", keywords_en: ["economic growth", "GDP", "productivity", "convergence", "development"], keywords_zh: ["经济增长", "GDP", "生产率", "全要素生产率", "经济发展"] },
      { name: "货币政策", keywords_en: ["monetary policy", "interest rate", "central bank", "inflation targeting", "quantitative easing"], keywords_zh: ["货币政策", "利率", "央行", "通胀目标", "量化宽松"] },
      { name: "财政政策", keywords_en: ["fiscal policy", "government spending", "taxation", "public debt", "fiscal stimulus"], keywords_zh: ["财政政策", "政府支出", "税收", "公共债务", "财政刺激"] },
      { name: "国际贸易", keywords_en: ["international trade", "tariff", "trade policy", "WTO", "export", "import", "trade war"], keywords_zh: ["国际贸易", "关税", "贸易政策", "WTO", "出口", "进口", "贸易战"] },
      { name: "汇率与国际金融", keywords_en: ["exchange rate", "capital flow", "balance of payments", "currency", "foreign reserve"], keywords_zh: ["汇率", "资本流动", "国际收支", "外汇储备", "人民币"] },
    ],
  },
  {
    category: "微观经济学",
    topics: [
      { name: "劳动经济学", keywords_en: ["labor market", "employment", "wage", "unemployment", "human capital", "minimum wage"], keywords_zh: ["劳动力市场", "就业", "工资", "失业", "人力资本", "最低工资"] },
      { name: "产业组织", keywords_en: ["industrial organization", "market structure", "competition", "antitrust", "merger"], keywords_zh: ["产业组织", "市场结构", "竞争", "反垄断", "企业并购"] },
      { name: "行为经济学", keywords_en: ["behavioral economics", "bounded rationality", "nudge", "prospect theory", "experiment"], keywords_zh: ["行为经济学", "有限理性", "助推", "前景理论", "实验经济学"] },
      { name: "博弈论与机制设计", keywords_en: ["game theory", "mechanism design", "auction", "incentive", "Nash equilibrium"], keywords_zh: ["博弈论", "机制设计", "拍卖", "激励机制", "纳什均衡"] },
      { name: "发展经济学", keywords_en: ["development economics", "poverty", "inequality", "microfinance", "aid"], keywords_zh: ["发展经济学", "贫困", "不平等", "小额信贷", "对外援助"] },
    ],
  },
  {
    category: "中国经济",
    topics: [
      { name: "地方政府行为", keywords_en: ["local government", "fiscal decentralization", "subnational", "prefecture", "municipal"], keywords_zh: ["地方政府", "财政分权", "政府行为", "市级", "官员晋升"] },
      { name: "土地财政与房地产", keywords_en: ["land finance", "land revenue", "housing market", "real estate", "property price", "land transfer"], keywords_zh: ["土地财政", "土地出让", "房地产", "房价", "住房市场"] },
      { name: "产业政策", keywords_en: ["industrial policy", "subsidy", "state-owned enterprise", "SOE", "strategic industry"], keywords_zh: ["产业政策", "补贴", "国有企业", "产业升级", "战略性新兴产业"] },
      { name: "中国金融体系", keywords_en: ["China banking", "shadow banking", "financial regulation", "credit allocation"], keywords_zh: ["银行体系", "影子银行", "金融监管", "信贷配置", "金融风险"] },
      { name: "城镇化与户籍", keywords_en: ["urbanization", "hukou", "migration", "rural-urban", "city size"], keywords_zh: ["城镇化", "户籍", "人口迁移", "城乡差距", "新型城镇化"] },
    ],
  },
  {
    category: "金融学",
    topics: [
      { name: "资产定价", keywords_en: ["asset pricing", "stock return", "risk premium", "CAPM", "factor model"], keywords_zh: ["资产定价", "股票收益", "风险溢价", "CAPM", "因子模型"] },
      { name: "公司金融", keywords_en: ["corporate finance", "capital structure", "dividend", "IPO", "CEO"], keywords_zh: ["公司金融", "资本结构", "股利", "IPO", "公司治理"] },
      { name: "金融科技", keywords_en: ["fintech", "digital finance", "cryptocurrency", "blockchain", "mobile payment"], keywords_zh: ["金融科技", "数字金融", "加密货币", "区块链", "移动支付"] },
      { name: "银行与信贷", keywords_en: ["banking", "credit", "lending", "loan", "bank regulation", "deposit"], keywords_zh: ["银行", "信贷", "贷款", "银行监管", "存款", "利率市场化"] },
    ],
  },
  {
    category: "公共政策",
    topics: [
      { name: "环境与能源政策", keywords_en: ["environmental policy", "carbon", "emission", "climate change", "renewable energy"], keywords_zh: ["环境政策", "碳排放", "碳中和", "气候变化", "可再生能源"] },
      { name: "教育政策", keywords_en: ["education policy", "school", "teacher", "student achievement", "higher education"], keywords_zh: ["教育政策", "学校", "教师", "教育质量", "高等教育"] },
      { name: "医疗健康政策", keywords_en: ["health policy", "healthcare", "insurance", "hospital", "pharmaceutical"], keywords_zh: ["卫生政策", "医疗", "医疗保险", "医院", "医药"] },
      { name: "社会保障", keywords_en: ["social security", "pension", "welfare", "social insurance", "poverty reduction"], keywords_zh: ["社会保障", "养老", "福利", "社会保险", "精准扶贫"] },
    ],
  },
  {
    category: "管理学",
    topics: [
      { name: "公司治理", keywords_en: ["corporate governance", "board", "shareholder", "executive compensation", "ownership"], keywords_zh: ["公司治理", "董事会", "股东", "高管薪酬", "股权结构"] },
      { name: "创新与创业", keywords_en: ["innovation", "entrepreneurship", "patent", "R&D", "startup", "venture capital"], keywords_zh: ["创新", "创业", "专利", "研发", "风险投资", "科技创新"] },
      { name: "组织行为", keywords_en: ["organizational behavior", "leadership", "team", "motivation", "workplace"], keywords_zh: ["组织行为", "领导力", "团队", "激励", "工作场所"] },
      { name: "战略管理", keywords_en: ["strategic management", "competitive advantage", "diversification", "alliance"], keywords_zh: ["战略管理", "竞争优势", "多元化", "战略联盟"] },
      { name: "数字化转型", keywords_en: ["digital transformation", "AI", "machine learning", "platform", "big data"], keywords_zh: ["数字化转型", "人工智能", "机器学习", "平台经济", "大数据"] },
    ],
  },
  {
    category: "公共管理",
    topics: [
      { name: "公共管理与治理", keywords_en: ["public management", "public administration", "government reform", "bureaucratic performance", "civil service"], keywords_zh: ["公共管理", "公共行政", "政府改革", "行政效率", "公务员"] },
      { name: "绩效评估与问责", keywords_en: ["performance evaluation", "accountability", "transparency", "audit", "monitoring"], keywords_zh: ["绩效评估", "问责", "政务公开", "审计", "监督"] },
      { name: "公共服务供给", keywords_en: ["public service delivery", "outsourcing", "privatization", "public-private partnership", "PPP"], keywords_zh: ["公共服务", "外包", "民营化", "政府与社会资本合作", "PPP"] },
      { name: "社区治理与基层组织", keywords_en: ["community governance", "grassroots", "village", "neighborhood", "citizen participation"], keywords_zh: ["社区治理", "基层", "村委会", "居委会", "公众参与"] },
      { name: "应急管理与危机治理", keywords_en: ["emergency management", "crisis governance", "disaster", "pandemic response", "resilience"], keywords_zh: ["应急管理", "危机治理", "灾害", "疫情防控", "韧性城市"] },
    ],
  },
  {
    category: "政治学与制度",
    topics: [
      { name: "政治经济学", keywords_en: ["political economy", "political incentives", "rent-seeking", "lobbying", "redistribution"], keywords_zh: ["政治经济学", "政治激励", "寻租", "游说", "再分配"] },
      { name: "政治制度与民主", keywords_en: ["democracy", "autocracy", "regime", "election", "political institutions", "voting"], keywords_zh: ["民主", "威权", "政体", "选举", "政治制度", "投票"] },
      { name: "腐败与反腐", keywords_en: ["corruption", "anti-corruption", "bribery", "integrity", "cronyism"], keywords_zh: ["腐败", "反腐", "贿赂", "廉政", "纪检监察"] },
      { name: "国际关系与地缘政治", keywords_en: ["international relations", "geopolitics", "diplomacy", "sanction", "conflict", "alliance"], keywords_zh: ["国际关系", "地缘政治", "外交", "制裁", "冲突", "同盟"] },
      { name: "官僚体制与干部管理", keywords_en: ["bureaucracy", "cadre", "promotion", "political selection", "personnel", "turnover"], keywords_zh: ["官僚体制", "干部", "晋升", "政治选拔", "人事", "官员更替"] },
      { name: "央地关系", keywords_en: ["central-local relations", "intergovernmental", "fiscal federalism", "decentralization", "mandate"], keywords_zh: ["央地关系", "政府间关系", "财政联邦主义", "分权", "事权划分"] },
      { name: "制度经济学", keywords_en: ["institutional economics", "property rights", "rule of law", "institutional change"], keywords_zh: ["制度经济学", "产权", "法治", "制度变迁"] },
    ],
  },
  {
    category: "方法论",
    topics: [
      { name: "因果推断", keywords_en: ["causal inference", "RCT", "difference-in-differences", "regression discontinuity", "instrumental variable"], keywords_zh: ["因果推断", "随机对照试验", "双重差分", "断点回归", "工具变量"] },
      { name: "机器学习与经济学", keywords_en: ["machine learning", "deep learning", "NLP", "prediction", "text analysis"], keywords_zh: ["机器学习", "深度学习", "自然语言处理", "预测", "文本分析"] },
      { name: "结构模型", keywords_en: ["structural model", "DSGE", "estimation", "calibration", "counterfactual"], keywords_zh: ["结构模型", "DSGE", "估计", "校准", "反事实分析"] },
    ],
  },
]

export const ALL_TOPICS: Topic[] = TOPIC_CATEGORIES.flatMap((c) => c.topics)
